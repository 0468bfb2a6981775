// SPDX-License-Identifier: Apache-2.0
// The pad's key store, data encryption and MACs against OpenSSL and published vectors.
#include "sim_support.h"

#include <gtest/gtest.h>

using namespace simtest;
using qxsim::PadModel;
namespace st = qxsim::status;

namespace {

// Loads keys into a PadModel, has it encrypt, decrypt and build MACs, and compares the results
// with the same DES work done in the test or with fixed vectors. Parameters set by command 0x46
// steer the other commands: 0 is the loading mode, 1 the key use, 5 the check value, 6 the MAC
// algorithm and 7 the data mode. They stay in force until set again, so a test must set them
// before the command that depends on them. Keys enter through setters where loading is not the
// point, and through 0x32 (master) or 0x33 (working) where it is.
const Bytes kDouble = FromHex("0123456789ABCDEFFEDCBA9876543210");
// The first 16 bytes equal kDouble and the third part differs from the first, so using too few
// parts of the key changes the result.
const Bytes kTriple = FromHex("0123456789ABCDEFFEDCBA987654321089ABCDEF01234567");

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class PadKeys : public ::testing::Test {
protected:
    void setParam(int para, int code) {
        // A refused parameter is reported here, but the ASSERT leaves only this helper and the
        // test runs on.
        ASSERT_EQ(Exec(pad, 0x46, {static_cast<std::uint8_t>(para), static_cast<std::uint8_t>(code)}).status, st::kOk);
    }
    PadModel pad;
};

TEST_F(PadKeys, VerifiedMasterDownloadAnswersThePublishedCheckValue) {
    const Bytes current = FromHex("1111111111111111");
    pad.setMasterKey(3, current);
    setParam(5, 5);
    setParam(0, 0x20);  // the slot's current key is single length
    // 0x43 is 0x40 for a verified download plus master number 3. The new key travels encrypted
    // under the key the slot holds now.
    auto reply = Exec(pad, 0x32, Concat({{0x43}, EcbEncrypt(current, kDouble)}));
    ASSERT_EQ(reply.status, st::kOk);
    // The check value is the first four bytes of a zero block encrypted under the new key.
    EXPECT_EQ(ToHex(reply.data), "08D7B4FB");
    EXPECT_EQ(pad.masterKey(3), kDouble);
}

TEST_F(PadKeys, WorkingKeysArriveEncryptedUnderTheirMasterKey) {
    const Bytes working = FromHex("89ABCDEF0123456776543210FEDCBA98");
    struct Case { Bytes master; int mode; };
    // The loading mode has to match the master key that decrypts: 0x30 for 16 bytes, 0x33 for 24
    // and 0x20 for 8.
    for (const Case &c : {Case{kDouble, 0x30}, Case{kTriple, 0x33}, Case{FromHex("0123456789ABCDEF"), 0x20}}) {
        SCOPED_TRACE(c.mode);
        pad.setMasterKey(1, c.master);
        setParam(0, c.mode);
        // Verified working key 2 of master 1: 0x40 + 4 x 1 + 2.
        auto reply = Exec(pad, 0x33, Concat({{0x01, 0x46}, EcbEncrypt(c.master, working)}));
        ASSERT_EQ(reply.status, st::kOk);
        // Eight hex digits are four bytes. Parameter 5 is not set in this test: a verified
        // download answers the check value anyway.
        EXPECT_EQ(ToHex(reply.data), ToHex(EcbEncrypt(working, Bytes(8, 0))).substr(0, 8));
        EXPECT_EQ(pad.workingKey(1, 2), working);
    }
}

TEST_F(PadKeys, PlainDownloadsAnswerACheckValueOnlyWhenAskedTo) {
    setParam(0, 0x30);
    // Value 0 turns the check value off for plain downloads, and 5 further down turns it on.
    setParam(5, 0);
    auto reply = Exec(pad, 0x32, Concat({{0x05}, kDouble}));
    EXPECT_EQ(reply.status, st::kOk);
    EXPECT_TRUE(reply.data.empty());
    // "Plain" here means without the 0x40 flag: the working key still comes encrypted under master
    // 5, loaded just before.
    reply = Exec(pad, 0x33, Concat({{0x05, 0x00}, EcbEncrypt(kDouble, kDouble)}));
    EXPECT_EQ(reply.status, st::kOk);
    EXPECT_TRUE(reply.data.empty());
    EXPECT_EQ(pad.workingKey(5, 0), kDouble);

    setParam(5, 5);
    EXPECT_EQ(ToHex(Exec(pad, 0x32, Concat({{0x05}, kDouble})).data), "08D7B4FB");
    EXPECT_EQ(ToHex(Exec(pad, 0x33, Concat({{0x05, 0x01}, EcbEncrypt(kDouble, kDouble)})).data), "08D7B4FB");
}

TEST_F(PadKeys, RefusesWhatThePadCannotLoad) {
    // Only master 0 holds a key, a single-length one, so the rows that name master 2 meet an empty
    // slot.
    pad.setMasterKey(0, FromHex("0123456789ABCDEF"));
    struct Case { const char *what; std::uint8_t code; int loading; Bytes payload; std::uint8_t status; };
    // The bytes before the key choose the target. 0x10 is 16, one past the last master number.
    // 0x42 is a verified download into master 2. 0x44 is 0x40 + 4 x 1 + 0, working key 0 of master
    // 1, while the byte before it says master 0. Working keys are numbered 0 to 3.
    const Case cases[] = {
        {"key of 12 bytes", 0x32, 0x40, Concat({{0x01}, Bytes(12, 1)}), st::kRefused},
        {"length differs from the loading mode", 0x32, 0x20, Concat({{0x01}, kDouble}), st::kRefused},
        {"master number 16", 0x32, 0x40, Concat({{0x10}, kDouble}), st::kRefused},
        {"verified into an empty slot", 0x32, 0x40, Concat({{0x42}, kDouble}), st::kNoKey},
        {"mode longer than the current key", 0x32, 0x30, Concat({{0x40}, kDouble}), st::kRefused},
        {"working key under an empty master", 0x33, 0x40, Concat({{0x02, 0x00}, kDouble}), st::kNoKey},
        {"working number 4", 0x33, 0x40, Concat({{0x00, 0x04}, kDouble}), st::kRefused},
        {"verified number of another master", 0x33, 0x40, Concat({{0x00, 0x44}, kDouble}), st::kRefused},
        {"no key field", 0x33, 0x40, {0x00, 0x00}, st::kRefused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        setParam(0, c.loading);
        EXPECT_EQ(Exec(pad, c.code, c.payload).status, c.status);
    }
    // The first two rows aimed at master 1, and a refused download must not leave part of a key
    // behind.
    EXPECT_FALSE(pad.masterKey(1));
}

TEST_F(PadKeys, InitialisationClearsKeysOnlyInModeOne) {
    pad.setMasterKey(0, kDouble);
    pad.setWorkingKey(0, 1, kDouble);
    EXPECT_EQ(Exec(pad, 0x31).status, st::kOk);
    EXPECT_TRUE(pad.masterKey(0));
    // Mode byte 0x38 clears the master keys and the working keys under them; with no mode byte, as
    // above, the keys stay.
    EXPECT_EQ(Exec(pad, 0x31, {0x38}).status, st::kOk);
    EXPECT_FALSE(pad.masterKey(0));
    EXPECT_FALSE(pad.workingKey(0, 1));
    EXPECT_EQ(Exec(pad, 0x31, {0x39}).status, st::kRefused);
}

TEST_F(PadKeys, DesParametersOutsideTheTableAreRefused) {
    // Each entry is a parameter number and a value, but for the last, which lacks its value.
    for (Bytes p : {Bytes{0, 0x50}, Bytes{1, 0x10}, Bytes{2, 0x01}, Bytes{4, 0x14}, Bytes{5, 6}, Bytes{6, 4},
                    Bytes{7, 0x12}, Bytes{8, 0}, Bytes{1}})
        EXPECT_EQ(Exec(pad, 0x46, p).status, st::kRefused) << ToHex(p);
}

TEST_F(PadKeys, DataEncryptionFollowsKeyAndModeParameters) {
    pad.setMasterKey(2, kTriple);
    pad.setWorkingKey(2, 1, kTriple);
    // Makes working key 1 of master 2 the pair that the data commands use.
    ASSERT_EQ(Exec(pad, 0x43, {0x02, 0x01}).status, st::kOk);
    // Three blocks of data, so that ECB and CBC give different results after the first one.
    const Bytes data = FromHex("4E6F77206973207468652074696D6520666F7220616C6C20");
    const Bytes k1 = Bytes(kTriple.begin(), kTriple.begin() + 8);
    const Bytes k12 = Bytes(kTriple.begin(), kTriple.begin() + 16);
    struct Case { int keyUse; int mode; Bytes key; bool cbc; };
    // The low digit of the mode picks ECB (0) or CBC (1), the high digit single DES (1) or triple
    // DES (2). The key use sets how much of the stored 24-byte key takes part: 0x30 takes 16
    // bytes, 0x33 all 24. 0x73 uses the master key in place of the working key.
    const Case cases[] = {
        {0x20, 0x10, k1, false},    {0x20, 0x11, k1, true},      {0x30, 0x20, k12, false},
        {0x30, 0x21, k12, true},    {0x33, 0x21, kTriple, true}, {0x33, 0x10, k1, false},  // K1 only
        {0x73, 0x20, kTriple, false},  // the master key itself
    };
    for (const auto &c : cases) {
        // Gives each row its own number in a failure message: 0x20 with 0x10 shows as 8208.
        SCOPED_TRACE(c.keyUse * 256 + c.mode);
        setParam(1, c.keyUse);
        setParam(7, c.mode);
        const Bytes expected = c.cbc ? CbcEncrypt(c.key, data) : EcbEncrypt(c.key, data);
        auto reply = Exec(pad, 0x36, data);
        ASSERT_EQ(reply.status, st::kOk);
        EXPECT_EQ(ToHex(reply.data), ToHex(expected));
        EXPECT_EQ(Exec(pad, 0x37, reply.data).data, data);
    }
}

TEST_F(PadKeys, DataCommandsRefuseMissingKeysAndBrokenBlocks) {
    setParam(1, 0x30);
    EXPECT_EQ(Exec(pad, 0x36, Bytes(8, 0)).status, st::kNoKey);
    pad.setWorkingKey(0, 0, FromHex("0123456789ABCDEF"));
    EXPECT_EQ(Exec(pad, 0x36, Bytes(8, 0)).status, st::kRefused);  // the key is shorter than asked
    setParam(1, 0x20);
    // The key now fits the key use, so the refusal comes from the 7 bytes, which are no whole
    // block.
    EXPECT_EQ(Exec(pad, 0x36, Bytes(7, 0)).status, st::kRefused);
    EXPECT_EQ(Exec(pad, 0x37, {}).status, st::kRefused);
}

TEST_F(PadKeys, RetailMacMatchesThePublishedX919Vector) {
    pad.setWorkingKey(0, 0, kDouble);
    setParam(6, 1);
    setParam(1, 0x30);
    const Bytes text(reinterpret_cast<const std::uint8_t *>("Now is the time for all "),
                     reinterpret_cast<const std::uint8_t *>("Now is the time for all ") + 24);
    auto reply = Exec(pad, 0x41, text);
    ASSERT_EQ(reply.status, st::kOk);
    EXPECT_EQ(ToHex(reply.data), "A1C72E74EA3FA9B6");

    // The host's segmented MAC: the leading part under K1 alone, its result XORed into
    // the next block, the full key only for the last command. Same MAC.
    setParam(1, 0x20);
    // The split must fall on a block boundary: 16 bytes are two blocks, and the last block is left
    // for the tail.
    Bytes head(text.begin(), text.begin() + 16), tail(text.begin() + 16, text.end());
    Bytes r = Exec(pad, 0x41, head).data;
    // This XOR does by hand the chaining that one command over the whole text would do between
    // blocks two and three.
    for (int i = 0; i < 8; ++i) tail[i] ^= r[i];
    setParam(1, 0x30);
    EXPECT_EQ(ToHex(Exec(pad, 0x41, tail).data), "A1C72E74EA3FA9B6");

    // With a single-length key the retail MAC is the plain CBC-MAC (X9.9).
    setParam(1, 0x20);
    const Bytes cbc = CbcEncrypt(Bytes(kDouble.begin(), kDouble.begin() + 8), text);
    // A CBC-MAC is the last cipher block, here the last 8 of 24 bytes.
    EXPECT_EQ(Exec(pad, 0x41, text).data, Bytes(cbc.end() - 8, cbc.end()));
}

TEST_F(PadKeys, MacAlgorithmTwoUsesTheWholeKeyOnEveryBlock) {
    pad.setWorkingKey(0, 0, kDouble);
    setParam(6, 2);
    setParam(1, 0x30);
    // Two blocks are needed to tell the algorithms apart: on a single block the retail MAC and
    // triple DES under a double-length key give the same result.
    const Bytes data = FromHex("0102030405060708090A0B0C0D0E0F10");
    const Bytes cbc = CbcEncrypt(kDouble, data);
    EXPECT_EQ(Exec(pad, 0x41, data).data, Bytes(cbc.end() - 8, cbc.end()));
    // An empty text has no last block to answer with, so it is refused.
    EXPECT_EQ(Exec(pad, 0x41, {}).status, st::kRefused);
}

}  // namespace
