// SPDX-License-Identifier: Apache-2.0
// IC card, terminal number, key codes and serial number end to end against
// the simulated pad.
#include <cstring>

#include "pin_pad_fixture.h"

namespace qxtest {
namespace {

// Drives the library's card, terminal number, key code and serial number calls and checks both
// what each call returns and what the simulated pad's model then holds. Checking both sides
// catches a call that reports success without changing the pad. The card test depends on order:
// insert, set the slot type, power up, exchange commands, power down.
class CardE2eTest : public PinPadTest {};

TEST_F(CardE2eTest, PowerSelectAndPowerDown) {
    pad().insertCard(1);
    ASSERT_EQ(QX_EPP_SetICType(1, 0x88), QX_EPP_OK);
    char answer[512] = {}, response[512] = {}, type[16] = {};
    ASSERT_EQ(QX_EPP_ICOnPower(answer), QX_EPP_OK);
    EXPECT_EQ(std::string(answer).substr(0, 2), "3B");
    EXPECT_TRUE(pad().model().cardPowered(1));
    EXPECT_EQ(QX_EPP_ICControl("00A40000023F00", response), QX_EPP_OK);
    EXPECT_STREQ(response, "9000");
    EXPECT_EQ(QX_EPP_ICControl("00A40000020002", response), QX_EPP_OK);  // a card-level error is still a reply
    EXPECT_STREQ(response, "6A82");
    EXPECT_EQ(QX_EPP_ICDownPower(), QX_EPP_OK);
    EXPECT_FALSE(pad().model().cardPowered(1));
    // Slot 0 reads back the slot set earlier: 01, then type 88.
    EXPECT_EQ(QX_EPP_ReadICType(0, type), QX_EPP_OK);
    EXPECT_STREQ(type, "0188");
}

TEST_F(CardE2eTest, EmptySlotAndSlotTypes) {
    char answer[512] = "old";
    EXPECT_EQ(QX_EPP_ICOnPower(answer), QX_EPP_E_STATUS_E0);  // no card in the slot
    EXPECT_STREQ(answer, "");
    const struct {
        int slot;
        int type;
        const char *read;
    } slots[] = {{1, 0x88, "0188"}, {2, 0x10, "0210"}, {4, 0x00, "0400"}};
    for (const auto &s : slots) {
        char type[16] = {};
        ASSERT_EQ(QX_EPP_SetICType(s.slot, s.type), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_ReadICType(s.slot, type), QX_EPP_OK);
        EXPECT_STREQ(type, s.read);
    }
    // Seeded so the last check can tell an untouched buffer from an emptied one: a refused slot
    // number leaves it alone, whereas the failed power-up above empties its answer.
    char type[16] = "old";
    EXPECT_EQ(QX_EPP_SetICType(5, 0x88), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_ReadICType(5, type), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_STREQ(type, "old");
}

TEST_F(CardE2eTest, TerminalNumberKeyCodesAndSerial) {
    char number[17] = {};
    ASSERT_EQ(QX_EPP_TerminalNum("0102030405060708", number), QX_EPP_OK);
    EXPECT_STREQ(number, "0102030405060708");
    // Without this, the second comparison could pass on the first call's leftovers.
    std::memset(number, 0, sizeof number);
    ASSERT_EQ(QX_EPP_TerminalNum(nullptr, number), QX_EPP_OK);
    EXPECT_STREQ(number, "0102030405060708");

    std::string codes;
    // Two hex digits per key: 'a' gives 61, and the 24th code is 'a' + 23 = 'x', 48 digits in all.
    for (int i = 0; i < 24; ++i) codes += qxtest::AsciiHex(std::string(1, static_cast<char>('a' + i)));
    ASSERT_EQ(QX_EPP_WriteKeyValue(codes.c_str()), QX_EPP_OK);
    EXPECT_EQ(pad().model().keyCode(qxsim::Key::D1), 'a');
    EXPECT_EQ(pad().model().keyCode(qxsim::Key::H), 'x');

    // Mode 1 takes eight characters, mode 0 sixteen hex digits; both store eight bytes.
    ASSERT_EQ(QX_EPP_WriteSerial(1, "SN000042"), QX_EPP_OK);
    EXPECT_EQ(pad().model().serialNumber(), FromHex(AsciiHex("SN000042")));
    ASSERT_EQ(QX_EPP_WriteSerial(0, "1122334455667788"), QX_EPP_OK);
    EXPECT_EQ(pad().model().serialNumber(), FromHex("1122334455667788"));
}

TEST_F(CardE2eTest, WrongAccessCodeIsRefusedByThePad) {
    std::FILE *file = std::fopen(config_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("[QX_EPP]\nKeyCodeAccessCode=00000000\n", file);
    std::fclose(file);
    // Same 48-digit length as the accepted write above, so length cannot cause the refusal.
    const std::string codes(48, '3');
    EXPECT_EQ(QX_EPP_WriteKeyValue(codes.c_str()), QX_EPP_E_STATUS_C4);
    // 0x33 is the byte each "33" pair would have stored.
    EXPECT_NE(pad().model().keyCode(qxsim::Key::D1), 0x33);
    std::filesystem::remove(config_);
}

}  // namespace
}  // namespace qxtest
