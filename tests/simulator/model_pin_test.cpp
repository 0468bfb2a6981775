// SPDX-License-Identifier: Apache-2.0
// PIN entry, key reports, PIN block formats and the plain-text keypad.
#include "qxsim/pin_block.h"
#include "sim_support.h"

#include <gtest/gtest.h>

using namespace simtest;
using qxsim::PadModel;
namespace st = qxsim::status;

namespace {

// Types on a PadModel and checks what the host would see: the key reports, the encrypted PIN block
// and the plain-text keypad. In the PinEntry fixture start() opens an entry, press() types,
// reports() takes the waiting reports and clearBlock() fetches the block and decrypts it. Time
// comes from a ManualClock, so a time-out needs no waiting. The PinBlock test calls BuildPinBlock
// directly to compare the layouts without encryption, and the Keypad tests work through command
// 0x45 and the key code table.
const Bytes kPinKey = FromHex("0123456789ABCDEFFEDCBA9876543210");

class PinEntry : public ::testing::Test {
protected:
    // The clock is declared before the pad, so it is already built when the pad takes its
    // function.
    PinEntry() : pad({}, clock.function()) {
        pad.setMasterKey(0, kPinKey);
        pad.setWorkingKey(0, 1, kPinKey);
        // Selects working key 1 of master 0; the next line asks for its full double length.
        // Without a key in the selected pair the block request is refused.
        Exec(pad, 0x43, {0x00, 0x01});
        Exec(pad, 0x46, {0x01, 0x30});
    }
    // PIN length, display mode, PIN mode, prompt mode, time-out.
    qxsim::Reply start(int length = 6, int mode = 0, int seconds = 30) {
        return Exec(pad, 0x35, {static_cast<std::uint8_t>(length), 1, static_cast<std::uint8_t>(mode), 0,
                               static_cast<std::uint8_t>(seconds)});
    }
    std::string reports() {
        // Taking the reports empties the queue, so each call shows only what came since the last
        // one.
        Bytes r = pad.takeKeyReports();
        return std::string(r.begin(), r.end());
    }
    void press(const std::string &keys) {
        // pressKey answers true for a key the pad ignores too, such as a letter during PIN entry
        // or a digit after the time-out. What the key did shows only in the reports.
        for (char k : keys) ASSERT_TRUE(pad.pressKey(k));
    }
    Bytes clearBlock() {
        // A block can be fetched once per entry, so a second call in the same test would fail.
        auto reply = Exec(pad, 0x42);
        EXPECT_EQ(reply.status, st::kOk);
        if (reply.data.size() < 8) return {};
        return EcbDecrypt(kPinKey, Bytes(reply.data.begin(), reply.data.begin() + 8));
    }
    ManualClock clock;
    PadModel pad;
};

TEST_F(PinEntry, IsoFormatZeroBlockMatchesTheWorkedExample) {
    // Account 4012345678909: the 12 digits before the check digit.
    const std::string account = "401234567890";
    // The account number must be stored before the block is built, because format 0 mixes it in.
    ASSERT_EQ(Exec(pad, 0x34, Bytes(account.begin(), account.end())).status, st::kOk);
    ASSERT_EQ(start(4, 1).status, st::kOk);
    press("1234\r");
    EXPECT_EQ(reports(), "****\r");
    EXPECT_FALSE(pad.pinEntryRunning());
    // The PIN field 041234FFFFFFFFFF XORed with the account field 0000401234567890: 34 with 40
    // gives 74, FF with 12 gives ED, and so on to FF with 90, which gives 6F.
    EXPECT_EQ(ToHex(clearBlock()), "041274EDCBA9876F");
    EXPECT_EQ(Exec(pad, 0x42).status, st::kNoPin) << "one block per entry";
}

TEST_F(PinEntry, KeysAreReportedAsThePadMasksThem) {
    ASSERT_EQ(start(4).status, st::kOk);
    EXPECT_EQ(pad.keypadMode(), qxsim::kKeypadPin);
    press("12\r");  // Confirm before four digits: reported, the entry goes on
    press("\b");    // Correct clears every digit
    press("A. 98765");  // letters, dot and blank are no part of a PIN
    press("\r");
    // Two digits, the early Confirm, Correct, five digits and the final Confirm. The letter, the
    // dot and the blank leave no trace.
    EXPECT_EQ(reports(), "**\r\b*****\r");
    EXPECT_FALSE(pad.pinEntryRunning());
    press("5");
    EXPECT_EQ(reports(), "") << "no reports after the entry ended";
    // Digits past the length are shown but not kept: the PIN is 9876.
    Exec(pad, 0x46, {QX_EPP_PARA_PIN_FORMAT, QX_EPP_PIN_ISO2});
    // The format was set after the entry ended and still counts, since it is read when the block
    // is built. 24 stands for format 2 and four digits.
    EXPECT_EQ(ToHex(clearBlock()), "249876FFFFFFFFFF");
}

TEST_F(PinEntry, CancelAndTimeOutLeaveNoPin) {
    ASSERT_EQ(start(4).status, st::kOk);
    press("1234\x1b");
    EXPECT_EQ(reports(), "****\x1b");
    EXPECT_EQ(Exec(pad, 0x42).status, st::kNoPin);

    ASSERT_EQ(start(4, 0, 5).status, st::kOk);
    press("12");
    // Exactly five seconds on, the entry has already run out, so the next digits are neither
    // reported nor kept.
    clock.now += std::chrono::seconds(5);
    press("34");
    EXPECT_EQ(reports(), "**");
    EXPECT_FALSE(pad.pinEntryRunning());
    EXPECT_EQ(Exec(pad, 0x42).status, st::kNoPin);
}

TEST_F(PinEntry, BlockIsReadWithoutConfirmOnceEnoughDigitsAreIn) {
    ASSERT_EQ(start(4, 3).status, st::kOk);
    press("4321");
    EXPECT_EQ(ToHex(clearBlock()), "4321FFFFFFFFFFFF");  // IBM 3624 from the start mode
}

TEST_F(PinEntry, RefusesBadSettingsAndMissingInputs) {
    EXPECT_EQ(start(3).status, st::kRefused);
    EXPECT_EQ(start(13).status, st::kRefused);
    EXPECT_EQ(start(6, 4).status, st::kRefused);
    // Three bytes only: the prompt mode and the time-out are not there.
    EXPECT_EQ(Exec(pad, 0x35, {6, 1, 0}).status, st::kRefused);
    // Format 0 needs the account number.
    ASSERT_EQ(start(4, 1).status, st::kOk);
    press("1234\r");
    EXPECT_EQ(Exec(pad, 0x42).status, st::kNoCardNumber);
    // Twelve characters is the right length, so the letter alone causes the refusal.
    const std::string letters = "40123456789A";
    EXPECT_EQ(Exec(pad, 0x34, Bytes(letters.begin(), letters.end())).status, st::kRefused);
    // The PIN stays until a block is built; a key pair with no key is refused next.
    Exec(pad, 0x43, {0x05, 0x00});
    EXPECT_EQ(Exec(pad, 0x42).status, st::kNoKey);
}

TEST(PinBlock, FormatsBuildTheirDefinedLayouts) {
    // A fixed seed makes the random fill of formats 1 and 3 the same on every run.
    std::mt19937 random(7);
    const std::string pin = "1234";
    const std::optional<std::string> account = "401234567890";
    const Bytes terminal = FromHex("1122334455667788");
    const qxsim::PinBlockInput in{pin, account, terminal, random};
    const Bytes accountField = FromHex("0000401234567890");
    // XOR undoes itself, so applying the account or terminal number again brings back the PIN
    // field. The second argument must be at least as long as the block.
    auto xorWith = [](qxsim::ByteView block, const Bytes &b) {
        Bytes a(block.begin(), block.end());
        for (std::size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
        return a;
    };
    EXPECT_EQ(ToHex(qxsim::BuildPinBlock(QX_EPP_PIN_ASCII, in).block), "31323334FFFFFFFF");
    EXPECT_EQ(ToHex(qxsim::BuildPinBlock(QX_EPP_PIN_ISO2, in).block), "241234FFFFFFFFFF");
    EXPECT_EQ(ToHex(qxsim::BuildPinBlock(QX_EPP_PIN_IBM3624, in).block), "1234FFFFFFFFFFFF");
    // This format is masked with the terminal number where format 0 takes the account number.
    EXPECT_EQ(ToHex(xorWith(qxsim::BuildPinBlock(QX_EPP_PIN_NCR, in).block, terminal)), "041234FFFFFFFFFF");

    const std::string iso1 = ToHex(qxsim::BuildPinBlock(QX_EPP_PIN_ISO1, in).block);
    // Format, length and PIN are fixed; the digits after them are random and so not compared.
    EXPECT_EQ(iso1.substr(0, 6), "141234");
    const std::string iso3 = ToHex(xorWith(qxsim::BuildPinBlock(QX_EPP_PIN_ISO3, in).block, accountField));
    EXPECT_EQ(iso3.substr(0, 6), "341234");
    // Format 3 fills only with the digits A to F. The search starts at position 6, behind the
    // format, the length and the four PIN digits.
    EXPECT_EQ(iso3.find_first_not_of("ABCDEF", 6), std::string::npos) << iso3;

    const std::string nine = "123456789";
    // The ASCII format spends a whole byte on each digit, so nine digits do not fit into eight
    // bytes.
    EXPECT_EQ(qxsim::BuildPinBlock(QX_EPP_PIN_ASCII, {nine, account, terminal, random}).failure, st::kRefused);
    const std::string twelve = "123456789012";
    // The length is one hex digit, so twelve shows as C. Twelve digits leave one byte of FF.
    EXPECT_EQ(ToHex(qxsim::BuildPinBlock(QX_EPP_PIN_ISO2, {twelve, account, terminal, random}).block), "2C123456789012FF");
}

class Keypad : public ::testing::Test {
protected:
    std::string reports() {
        Bytes r = pad.takeKeyReports();
        return ToHex(r);
    }
    PadModel pad;
};

TEST_F(Keypad, PlainTextModeReportsEachKeyByItsCode) {
    pad.pressKey('5');
    EXPECT_EQ(reports(), "") << "keypad closed";
    ASSERT_EQ(Exec(pad, 0x45, {0x03}).status, st::kOk);
    // The literal is split because a hex escape takes every hex digit that follows, and the A
    // would become part of \x1b.
    for (char k : std::string("159*0. \r\b\x1b" "AH")) pad.pressKey(k);
    // The dot is reported as 23 and the blank as 25; the other keys give their ASCII codes.
    EXPECT_EQ(reports(), "3135392A3023250D081B4148");
    ASSERT_EQ(Exec(pad, 0x45, {0x00}).status, st::kOk);
    pad.pressKey('5');
    EXPECT_EQ(reports(), "");
}

TEST_F(Keypad, KeySwitchTogglesTheBlockAndAnswersOneByte) {
    ASSERT_EQ(Exec(pad, 0x45, {0x03}).status, st::kOk);
    auto reply = Exec(pad, 0x45, {0xB1});  // key '1' (0x31) + 0x80
    EXPECT_EQ(reply.data, Bytes{0xB1}) << "now blocked";
    pad.pressKey('1');
    pad.pressKey('2');
    EXPECT_EQ(reports(), "32");
    // The same request switches back. The answer is the key code, with the high bit set while the
    // key is blocked.
    EXPECT_EQ(Exec(pad, 0x45, {0xB1}).data, Bytes{0x31}) << "now enabled";
    pad.pressKey('1');
    EXPECT_EQ(reports(), "31");
    EXPECT_EQ(Exec(pad, 0x45, {0xFF}).status, st::kRefused) << "no key has code 0x7F";
    // 0x01 has no high bit, so it is no key switch, and it is not a keypad mode the pad accepts
    // either.
    EXPECT_EQ(Exec(pad, 0x45, {0x01}).status, st::kRefused);
}

TEST_F(Keypad, BlockedKeysAreSilentInPinEntryToo) {
    pad.setWorkingKey(0, 0, kPinKey);
    Exec(pad, 0x45, {0x8D});  // block Confirm (0x0D)
    Exec(pad, 0x35, {4, 1, 0, 0, 30});
    pad.pressKey('1');
    pad.pressKey('\r');
    // 2A is the star for the digit. The blocked Confirm is not reported and does not end the
    // entry.
    EXPECT_EQ(reports(), "2A");
    EXPECT_TRUE(pad.pinEntryRunning());
}

TEST_F(Keypad, KeyCodeTableNeedsItsAccessCode) {
    // The four bytes of the access code come first, then one code for each of the 24 keys, here
    // 0x61 to 0x78.
    Bytes body{0x51, 0x58, 0x4B, 0x43};
    for (int i = 0; i < 24; ++i) body.push_back(static_cast<std::uint8_t>(0x61 + i));
    qxsim::Command write{qxsim::Command::Kind::Binary, 0x1C, body};
    EXPECT_EQ(pad.execute(write).status, st::kOk);
    Exec(pad, 0x45, {0x03});
    pad.pressKey('1');
    pad.pressKey('H');
    // Key 1 has the first place in the table and H the last: 0x61 + 23 is 0x78.
    EXPECT_EQ(reports(), "6178");

    write.payload[0] = 0x00;
    EXPECT_EQ(pad.execute(write).status, st::kAccessDenied);
    write.payload[0] = 0x51;
    // A key switch sends the key code plus 0x80, and 0x80 + 0x80 is 0x100, so codes must stay
    // below 0x80. The access code is put right first so that this check is reached.
    write.payload[5] = 0x80;
    EXPECT_EQ(pad.execute(write).status, st::kRefused) << "a switch value must fit one byte";
    write.payload.pop_back();
    EXPECT_EQ(pad.execute(write).status, st::kRefused);
}

}  // namespace
