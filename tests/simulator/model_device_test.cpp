// SPDX-License-Identifier: Apache-2.0
// Card slots and the SAM card, the version record, terminal and serial numbers,
// and the non-volatile memory.
#include "sim_support.h"

#include <gtest/gtest.h>

using namespace simtest;
using qxsim::PadModel;
namespace st = qxsim::status;

namespace {

// Runs commands straight on a PadModel, with no pty or frames between, and checks the card slots,
// the SAM card, the version record, the terminal number and the saved state. Exec takes a command
// code and its payload and returns a pad status with data. For card commands (0x48) the last two
// data bytes are the card's own status word, which Sw and ResponseData split off. Card tests
// depend on order: choose a slot, power the card with 0x49, then send APDUs. The state tests
// compare pads through their getters and the text from saveState.
const Bytes kHostKey = FromHex("404142434445464748494A4B4C4D4E4F");
// The Slots fixture builds its pad without options, so this key and the one above must equal the
// model's default SAM keys.
const Bytes kCardKek = FromHex("0123456789ABCDEFFEDCBA9876543210");

// The response's status word as text, and its data.
std::string Sw(const qxsim::Reply &reply) {
    // Data too short for a status word gives an empty string, so a comparison fails instead of
    // reading before the start.
    return reply.data.size() >= 2 ? ToHex(Bytes(reply.data.end() - 2, reply.data.end())) : "";
}
// Needs at least two bytes of data: unlike Sw it does not check, and a shorter reply would put the
// end before the beginning.
Bytes ResponseData(const qxsim::Reply &reply) { return Bytes(reply.data.begin(), reply.data.end() - 2); }

Bytes Apdu(const std::string &hex) { return FromHex(hex); }

class Slots : public ::testing::Test {
protected:
    // Command 0x59 makes the slot current and sets its type byte in one step. The ASSERT ends only
    // this helper on failure, not the calling test.
    void useSlot(int slot) { ASSERT_EQ(Exec(pad, 0x59, {static_cast<std::uint8_t>(slot), 0x88}).status, st::kOk); }
    PadModel pad;
};

TEST_F(Slots, SlotTypesAndTheCurrentSlot) {
    EXPECT_EQ(ToHex(Exec(pad, 0x5A, {0x00}).data), "0188");
    useSlot(3);
    ASSERT_EQ(Exec(pad, 0x59, {0x02, 0x05}).status, st::kOk);
    // Slot number 0 asks for the current slot, which the 0x59 above moved from 3 to 2.
    EXPECT_EQ(ToHex(Exec(pad, 0x5A, {0x00}).data), "0205");
    // Slot 3 keeps the type it was given although it is no longer the current one.
    EXPECT_EQ(ToHex(Exec(pad, 0x5A, {0x03}).data), "0388");
    EXPECT_EQ(Exec(pad, 0x59, {0x05, 0x88}).status, st::kRefused);
    EXPECT_EQ(Exec(pad, 0x5A, {0x05}).status, st::kRefused);
}

TEST_F(Slots, CardAbsentOrUnpoweredAnswersWithStatusWords) {
    EXPECT_EQ(Exec(pad, 0x49).status, st::kNoCard);  // slot 1 starts empty
    // Without a card, power-on fails with a pad status, but an APDU is still answered with a
    // status word in the data.
    EXPECT_EQ(Sw(Exec(pad, 0x48, Apdu("00A40000023F00"))), "6F00");
    pad.insertCard(1);
    EXPECT_EQ(Sw(Exec(pad, 0x48, Apdu("00A40000023F00"))), "6985");
    auto atr = Exec(pad, 0x49);
    ASSERT_EQ(atr.status, st::kOk);
    EXPECT_EQ(atr.data.front(), 0x3B);
    EXPECT_LE(atr.data.size(), 15u);
    struct Case { const char *apdu; const char *sw; };
    // The first row selects a file that exists; the others each break one thing: an unknown file,
    // a wrong class, an instruction this card lacks, two length bytes with no data behind them, a
    // header cut short, and two read lengths. A read of FD is 253 bytes, which with the status
    // word makes 255, one more than the 254 accepted below.
    for (const Case &c : {Case{"00A40000023F00", "9000"}, Case{"00A40000022F00", "6A82"},
                          Case{"80A40000023F00", "6E00"}, Case{"0084000008", "6D00"},
                          Case{"00A4000002", "6700"}, Case{"00A4", "6700"}, Case{"00B0000000", "6700"},
                          Case{"00B00000FD", "6700"}})
        EXPECT_EQ(Sw(Exec(pad, 0x48, Apdu(c.apdu))), c.sw) << c.apdu;
    // READ BINARY: the longest response a reply frame carries, its bytes counting on from the offset.
    const auto read = Exec(pad, 0x48, Apdu("00B001FEFC"));
    EXPECT_EQ(Sw(read), "9000");
    // FC asks for 252 bytes, and the status word adds two.
    ASSERT_EQ(read.data.size(), 254u);
    // Each byte is the low half of its offset: from 01FE on that gives FE, FF, then 00 and 01 at
    // 0200 and 0201.
    EXPECT_EQ(ToHex(Bytes(read.data.begin(), read.data.begin() + 4)), "FEFF0001");
    EXPECT_EQ(Exec(pad, 0x5B).status, st::kOk);
    // Command 0x5B took the power away, so the card answers as it did before its first power-on.
    EXPECT_EQ(Sw(Exec(pad, 0x48, Apdu("00A40000023F00"))), "6985");
}

TEST_F(Slots, SamAuthenticatesTheHostAndTransformsKeys) {
    useSlot(2);
    ASSERT_EQ(Exec(pad, 0x49).status, st::kOk);
    const Bytes cryptogram = FromHex("1122334455667788");
    const std::string transform = "0088010308" + ToHex(cryptogram);
    EXPECT_EQ(Sw(Exec(pad, 0x48, Apdu(transform))), "6982") << "not yet authenticated";

    // A wrong answer fails and uses the challenge up.
    auto challenge = Exec(pad, 0x48, Apdu("0084000008"));
    ASSERT_EQ(Sw(challenge), "9000");
    ASSERT_EQ(ResponseData(challenge).size(), 8u);
    // Encrypting with the card's key instead of the host key gives a well-formed but wrong answer.
    EXPECT_EQ(Sw(Exec(pad, 0x48, Apdu("0082000008" + ToHex(EcbEncrypt(kCardKek, ResponseData(challenge)))))), "6300");
    // The right key does not help now: the failed try consumed the challenge, so a new one must be
    // fetched first.
    EXPECT_EQ(Sw(Exec(pad, 0x48, Apdu("0082000008" + ToHex(EcbEncrypt(kHostKey, ResponseData(challenge)))))), "6985");

    challenge = Exec(pad, 0x48, Apdu("0084000008"));
    EXPECT_EQ(Sw(Exec(pad, 0x48, Apdu("0082000008" + ToHex(EcbEncrypt(kHostKey, ResponseData(challenge)))))), "9000");
    auto out = Exec(pad, 0x48, Apdu(transform));
    ASSERT_EQ(Sw(out), "9000");
    // The transform decrypts the cryptogram under the card's key and returns the clear result.
    EXPECT_EQ(ResponseData(out), EcbDecrypt(kCardKek, cryptogram));
    // The same command with 10 instead of 03 as its second parameter is turned down even after
    // authentication.
    EXPECT_EQ(Sw(Exec(pad, 0x48, Apdu("0088011008" + ToHex(cryptogram)))), "6B00");

    // Power cycling forgets the authentication.
    Exec(pad, 0x5B);
    Exec(pad, 0x49);
    EXPECT_EQ(Sw(Exec(pad, 0x48, Apdu(transform))), "6982");
}

TEST(Device, SamKeysThatAreNotTwoKeyTripleDesKeysAreRefused) {
    // A good key is 32 hex digits. The bad ones are empty, 8 bytes long, 16 bytes with a G as the
    // last digit, and 17 bytes long.
    for (const std::string bad : {"", "0011223344556677", "404142434445464748494A4B4C4D4E4G",
                                  "404142434445464748494A4B4C4D4E4F00"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(PadModel({.samHostKeyHex = bad}), std::invalid_argument);
        EXPECT_THROW(PadModel({.samCardKekHex = bad}), std::invalid_argument);
    }
}

TEST(Device, VersionRecordCarriesTextSerialAndFurtherData) {
    PadModel pad;
    // The payload is a three-byte access code, a mode byte and the eight-byte serial number.
    qxsim::Command serial{qxsim::Command::Kind::Binary, 0x0C, FromHex("51584E 5A 0102030405060708")};
    ASSERT_EQ(pad.execute(serial).status, st::kOk);
    const std::string record = ToHex(Exec(pad, 0x30).data);
    ASSERT_EQ(record.size(), 52u);
    EXPECT_EQ(record.substr(0, 28), ToHex(Bytes{'Q', 'X', '-', 'E', 'P', 'P', '-', 'S', 'I', 'M', '1', '.', '0', '0'}));
    // Positions count hex digits, two to a byte: 32 to 47 are bytes 16 to 23, the serial, and 48
    // is byte 24, the mode byte.
    EXPECT_EQ(record.substr(32, 16), "0102030405060708");
    EXPECT_EQ(record.substr(48, 2), "5A");

    serial.payload[0] = 0x52;
    EXPECT_EQ(pad.execute(serial).status, st::kAccessDenied);
    serial.payload = FromHex("51584E 33 0102030405060708");
    EXPECT_EQ(pad.execute(serial).status, st::kRefused) << "mode byte is 00 or 5A";
}

TEST(Device, TerminalNumberIsWrittenAndRead) {
    PadModel pad;
    EXPECT_EQ(ToHex(Exec(pad, 0x38).data), "0000000000000000");
    // With eight bytes of payload the command writes the number and answers the new one; with no
    // payload it only reads.
    EXPECT_EQ(ToHex(Exec(pad, 0x38, FromHex("3132333435363738")).data), "3132333435363738");
    EXPECT_EQ(ToHex(Exec(pad, 0x38).data), "3132333435363738");
    EXPECT_EQ(Exec(pad, 0x38, FromHex("31")).status, st::kRefused);
}

TEST(Device, UnknownCommandsAreRefused) {
    PadModel pad;
    EXPECT_EQ(Exec(pad, 0x39).status, st::kUnknownCommand);
    // Binary commands have their own code space, so an unknown one is tried there as well.
    EXPECT_EQ(pad.execute({qxsim::Command::Kind::Binary, 0x1D, {}}).status, st::kUnknownCommand);
}

TEST(Device, NonVolatileMemorySurvivesARestart) {
    PadModel before;
    before.setMasterKey(4, FromHex("0123456789ABCDEFFEDCBA9876543210"));
    before.setWorkingKey(4, 3, FromHex("1111111111111111"));
    Exec(before, 0x38, FromHex("0102030405060708"));
    Exec(before, 0x45, {0x80 + 0x35});  // block key 5
    Exec(before, 0x59, {0x03, 0x07});
    // Initialisation without a mode byte leaves the keys in place, so they must still turn up in
    // the saved state.
    Exec(before, 0x31);

    PadModel after;
    ASSERT_TRUE(after.loadState(before.saveState()));
    EXPECT_EQ(after.masterKey(4), before.masterKey(4));
    EXPECT_EQ(after.workingKey(4, 3), before.workingKey(4, 3));
    // A slot that held no key must come back empty, not as a key of zeros.
    EXPECT_FALSE(after.masterKey(0));
    EXPECT_EQ(after.terminalNumber(), before.terminalNumber());
    EXPECT_TRUE(after.keyBlocked(qxsim::Key::D5));
    EXPECT_EQ(ToHex(Exec(after, 0x5A, {0x03}).data), "0307");
    EXPECT_EQ(after.saveState(), before.saveState());
}

TEST(Device, DamagedStateChangesNothing) {
    PadModel pad;
    pad.setMasterKey(0, FromHex("0123456789ABCDEF"));
    const std::string good = pad.saveState();
    // The last four texts are the pad's own good state plus one bad line: a two-byte key, working
    // key number 9 where 3 is the highest, a one-byte terminal number and an unknown word. A
    // loader that cleared the pad before it met the bad line would lose master key 0, and
    // saveState would show it.
    for (const std::string &bad : {std::string("something else\n"), good + "master 3 0123\n",
                                   good + "working 1 9 0123456789ABCDEF\n", good + "terminal 01\n",
                                   good + "nonsense 1\n"}) {
        EXPECT_FALSE(pad.loadState(bad));
        EXPECT_EQ(pad.saveState(), good);
    }
}

}  // namespace
