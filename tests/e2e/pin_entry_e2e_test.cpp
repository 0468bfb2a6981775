// SPDX-License-Identifier: Apache-2.0
// PIN entries end to end: keys pressed on the simulated pad, key reports
// collected through the library, and the encrypted PIN block decrypted with
// OpenSSL under the clear working key and decoded independently.
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "pin_pad_fixture.h"

namespace qxtest {
namespace {

const std::string kPan = "6225880123456789";
constexpr int kMaster = 1, kWorking = 2;
constexpr int kDoubleLengthWorkingKey = 2;  // key mode: 16 bytes of the working key

class PinEntryE2eTest : public PinPadTest {
protected:
    void SetUp() override {
        PinPadTest::SetUp();
        pad().model().setMasterKey(kMaster, FromHex("00112233445566778899AABBCCDDEEFF"));
        pad().model().setWorkingKey(kMaster, kWorking, FromHex(kPinWorkingKey));
    }

    // Activation, card number, block format, keypad and start, as a
    // terminal application runs them.
    void startEntry(int formatCode, int pinMode, int pinLength, int timeOutSeconds = 30) {
        ASSERT_EQ(QX_EPP_ActivWorkPin(kMaster, kWorking), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_PinLoadCardNo(kPan.c_str()), QX_EPP_OK);
        if (formatCode >= 0) {
            ASSERT_EQ(QX_EPP_SetDesPara(4, formatCode), QX_EPP_OK);
        }
        ASSERT_EQ(QX_EPP_OpenKeyVoic(2), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_PinStartAdd(pinLength, 1, pinMode, 0, timeOutSeconds), QX_EPP_OK);
    }

    // The block read back and decrypted under the clear working key.
    std::optional<DecodedBlock> readBlock() {
        char block[17] = {};
        const short result = QX_EPP_PinReadPin(kDoubleLengthWorkingKey, block);
        EXPECT_EQ(result, 0);
        if (result != 0) return std::nullopt;
        EXPECT_EQ(std::strlen(block), 16u);
        return Decode(TripleDesEcb(FromHex(kPinWorkingKey), FromHex(block), false), kPan);
    }
};

TEST_F(PinEntryE2eTest, BlocksDecodeToThePinTyped) {
    const struct {
        const char *name;
        int formatCode;  // DES parameter 4, or -1 when the start gives the format
        int pinMode;
        const char *pin;
        int format;
    } cases[] = {
        {"format 0 set by parameter", 0x10, 0, "1234", 0},
        {"format 0 given at the start", -1, 1, "987654", 0},
        {"format 1", 0x11, 0, "24680", 1},
        {"format 2", 0x12, 0, "135790", 2},
        {"format 3", 0x13, 0, "0000", 3},
        {"twelve digits", 0x10, 0, "123456789012", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pin = c.pin;
        startEntry(c.formatCode, c.pinMode, static_cast<int>(pin.size()));
        pad().pressKeys(pin + "\r");
        EXPECT_EQ(CollectKeyReports(), std::string(pin.size(), '*') + "\r");
        const auto decoded = readBlock();
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->format, c.format);
        EXPECT_EQ(decoded->pin, pin);
        EXPECT_TRUE(decoded->fillValid);
    }
}

TEST_F(PinEntryE2eTest, CorrectStartsTheDigitsAgain) {
    startEntry(0x10, 0, 6);
    pad().pressKeys("99\b4321\r");
    EXPECT_EQ(CollectKeyReports(), "**\b****\r");
    const auto decoded = readBlock();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pin, "4321");
}

TEST_F(PinEntryE2eTest, CancelLeavesNoBlock) {
    startEntry(0x10, 0, 4);
    pad().pressKeys("12\x1b");
    EXPECT_EQ(CollectKeyReports(), "**\x1b");
    char block[17] = "untouched";
    EXPECT_EQ(QX_EPP_PinReadPin(kDoubleLengthWorkingKey, block), QX_EPP_E_STATUS_B5);  // the pad has no PIN
    EXPECT_STREQ(block, "untouched");
}

TEST_F(PinEntryE2eTest, EntryTimesOut) {
    startEntry(0x10, 0, 4, 1);
    const auto deadline = pad().model().pinDeadline();
    ASSERT_TRUE(deadline);
    // Wait for the pad's own deadline through key waits, as an application does.
    char key[2];
    while (std::chrono::steady_clock::now() <= *deadline) QX_EPP_PinReportPressed(key, 100);
    pad().pressKeys("1234\r");
    EXPECT_EQ(CollectKeyReports(300), "");
    char block[17] = "untouched";
    EXPECT_EQ(QX_EPP_PinReadPin(kDoubleLengthWorkingKey, block), QX_EPP_E_STATUS_B5);
}

TEST_F(PinEntryE2eTest, MissingKeyAndRefusedSettings) {
    ASSERT_EQ(QX_EPP_ActivWorkPin(kMaster, 3), QX_EPP_OK);  // no key loaded there
    ASSERT_EQ(QX_EPP_OpenKeyVoic(2), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_PinStartAdd(13, 1, 0, 0, 30), QX_EPP_E_PIN_SETTINGS_REFUSED);  // too long a PIN
    EXPECT_EQ(QX_EPP_PinStartAdd(4, 1, 0, 0, 30), QX_EPP_OK);
    pad().pressKeys("1234\r");
    EXPECT_EQ(CollectKeyReports(), "****\r");
    char block[17] = "untouched";
    EXPECT_EQ(QX_EPP_PinReadPin(kDoubleLengthWorkingKey, block), QX_EPP_E_STATUS_A4);
    EXPECT_EQ(QX_EPP_ActivWorkPin(16, 0), QX_EPP_E_BAD_ARGUMENT);
}

TEST_F(PinEntryE2eTest, PlainTextKeypadAndKeySwitches) {
    ASSERT_EQ(QX_EPP_OpenKeyVoic(3), QX_EPP_OK);
    pad().pressKeys("7\r");
    char key[2];
    std::string reports;
    while (reports.size() < 2 && QX_EPP_PinReportPressed(key, 2000) == QX_EPP_OK) {
        if (key[0] != '\x03') reports += key[0];
    }
    const std::string expected = {static_cast<char>(pad().model().keyCode(qxsim::Key::D7)),
                                  static_cast<char>(pad().model().keyCode(qxsim::Key::Confirm))};
    EXPECT_EQ(reports, expected);
    const int switchSeven = 0x80 + pad().model().keyCode(qxsim::Key::D7);
    EXPECT_EQ(QX_EPP_OpenKeyVoic(switchSeven), QX_EPP_OK_KEY_BLOCKED);  // blocked
    EXPECT_TRUE(pad().model().keyBlocked(qxsim::Key::D7));
    EXPECT_EQ(QX_EPP_OpenKeyVoic(switchSeven), QX_EPP_OK_KEY_ENABLED);  // enabled again
    EXPECT_FALSE(pad().model().keyBlocked(qxsim::Key::D7));
    EXPECT_EQ(QX_EPP_OpenKeyVoic(0), QX_EPP_OK);
}

}  // namespace
}  // namespace qxtest
