// SPDX-License-Identifier: Apache-2.0
// The second family end to end: each call on its main path, and on its first
// failing step with the pad's state showing that the later steps never came.
#include <cstring>

#include "pin_pad_fixture.h"

namespace qxtest {
namespace {

// The second family's PIN block and data calls activate with the
// working-key number for both numbers, so the keys sit at master 2, working 2.
constexpr int kKeyNo = 2;
const std::string kMasterKey = "00112233445566778899AABBCCDDEEFF";
const std::string kPan = "6225880123456789";
constexpr int kDoubleLength = 2;

class NbqxE2eTest : public PinPadTest {
protected:
    void SetUp() override {
        PinPadTest::SetUp();
        pad().model().setMasterKey(kKeyNo, FromHex(kMasterKey));
        pad().model().setWorkingKey(kKeyNo, kKeyNo, FromHex(kPinWorkingKey));
    }

    std::string typePin(const std::string &pin) {
        pad().pressKeys(pin + "\r");
        std::string reports;
        char key[4];
        while (NBQX_GetOnechar(key, 2000) == 0) {
            if (key[0] == '\x03') continue;  // the end byte of the last reply
            reports += key[0];
            if (key[0] == '\r') break;
        }
        return reports;
    }

    std::string decodePin(const char *block) {
        return Decode(TripleDesEcb(FromHex(kPinWorkingKey), FromHex(block), false), kPan).pin;
    }
};

TEST_F(NbqxE2eTest, PortAndVersion) {
    EXPECT_EQ(NBQX_ClosePort(), 0);
    char version[32] = "old", serial[32] = "old", more[8] = "old";
    EXPECT_EQ(NBQX_ReadVersion(version, serial, more), QX_EPP_E_NOT_SENT);
    EXPECT_STREQ(version, "");  // emptied first
    EXPECT_EQ(NBQX_OpenPort(kPort, 115200), 0);
    EXPECT_EQ(NBQX_ReadVersion(version, serial, more), 0);
    EXPECT_NE(std::strlen(version), 0u);
}

TEST_F(NbqxE2eTest, DownloadKeys) {
    const std::string master = "1032547698BADCFEEFCDAB8967452301";
    char checkValue[16] = "old";
    ASSERT_EQ(NBQX_DownloadKey(3, -1, 2, master.c_str(), checkValue), 0);
    EXPECT_EQ(pad().model().masterKey(3), FromHex(master));

    const std::string working = "A0A1A2A3A4A5A6A7B0B1B2B3B4B5B6B7";
    const std::string encrypted = ToHex(TripleDesEcb(FromHex(master), FromHex(working), true));
    ASSERT_EQ(NBQX_DownloadKey(1, 3, 2, encrypted.c_str(), checkValue), 0);
    EXPECT_EQ(pad().model().workingKey(3, 1), FromHex(working));

    // A working key under a master key that is not loaded: refused, nothing stored.
    std::strcpy(checkValue, "old");
    EXPECT_NE(NBQX_DownloadKey(0, 7, 2, encrypted.c_str(), checkValue), 0);
    EXPECT_FALSE(pad().model().workingKey(7, 0));
    EXPECT_STREQ(checkValue, "");
}

TEST_F(NbqxE2eTest, InputPinAndGetPinBlock) {
    ASSERT_EQ(NBQX_InputPin(kDoubleLength, kKeyNo, kKeyNo, 4, 1, kPan.c_str(), 30), 0);
    EXPECT_TRUE(pad().model().pinEntryRunning());
    EXPECT_EQ(typePin("2468"), "****\r");
    char block[17] = "old";
    ASSERT_EQ(NBQX_GetPinBlock(block), 0);  // mode 0: the key kind InputPin sent stays
    EXPECT_EQ(decodePin(block), "2468");

    // Without a card number the keypad is never opened and no entry starts.
    ASSERT_EQ(QX_EPP_OpenKeyVoic(0), QX_EPP_OK);
    EXPECT_EQ(NBQX_InputPin(kDoubleLength, kKeyNo, kKeyNo, 4, 1, nullptr, 30), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(pad().model().keypadMode(), 0);
    EXPECT_FALSE(pad().model().pinEntryRunning());
}

TEST_F(NbqxE2eTest, InputPin2AndGetPinBlock2) {
    // An activation the pad refuses ends the call before the keypad opens.
    EXPECT_EQ(NBQX_InputPin2(kKeyNo, 9, 4, 30), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(pad().model().keypadMode(), 0);

    ASSERT_EQ(NBQX_InputPin2(kKeyNo, kKeyNo, 6, 30), 0);
    EXPECT_EQ(typePin("135790"), "******\r");
    // A missing card number stops the call before the read: the pad still
    // holds the PIN, and a later read gets it.
    char block[17] = "old";
    EXPECT_EQ(NBQX_GetPinBlock2(0, kKeyNo, kDoubleLength, 1, nullptr, block), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_STREQ(block, "");
    ASSERT_EQ(NBQX_GetPinBlock2(0, kKeyNo, kDoubleLength, 1, kPan.c_str(), block), 0);
    const auto decoded = Decode(TripleDesEcb(FromHex(kPinWorkingKey), FromHex(block), false), kPan);
    EXPECT_EQ(decoded.format, 0);
    EXPECT_EQ(decoded.pin, "135790");
}

TEST_F(NbqxE2eTest, EncryptDecryptAndMac) {
    const std::string data = "0123456789ABCDEFFEDCBA9876543210";
    char out[64] = {}, back[64] = {};
    ASSERT_EQ(NBQX_En_Decrypt(9, kKeyNo, kDoubleLength, 0, data.c_str(), out, 1), 0);
    EXPECT_EQ(out, ToHex(TripleDesEcb(FromHex(kPinWorkingKey), FromHex(data), true)));
    ASSERT_EQ(NBQX_En_Decrypt(9, kKeyNo, kDoubleLength, 0, out, back, 0), 0);
    EXPECT_EQ(back, data);

    char mac[17] = {}, direct[17] = {};
    ASSERT_EQ(NBQX_MAC(9, kKeyNo, kDoubleLength, 5, "abc", mac, 0), 0);
    ASSERT_EQ(QX_EPP_ActivWorkPin(kKeyNo, kKeyNo), QX_EPP_OK);
    ASSERT_EQ(QX_EPP_PinCalMAC(kDoubleLength, 5, "616263", direct), QX_EPP_OK);
    EXPECT_EQ(std::strlen(mac), 16u);
    EXPECT_STREQ(mac, direct);

    // There is no working key 4: the pad refuses the activation and nothing follows.
    std::strcpy(out, "old");
    EXPECT_EQ(NBQX_En_Decrypt(0, 4, kDoubleLength, 0, data.c_str(), out, 1), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_STREQ(out, "");
    std::strcpy(mac, "old");
    EXPECT_EQ(NBQX_MAC(0, 4, kDoubleLength, 5, "abc", mac, 0), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_STREQ(mac, "");
}

TEST_F(NbqxE2eTest, KeypadCardAndTerminal) {
    EXPECT_EQ(NBQX_OpenClosePin(5), 0);
    EXPECT_EQ(pad().model().keypadMode(), 3);
    EXPECT_EQ(NBQX_OpenClosePin(0), 0);
    EXPECT_EQ(pad().model().keypadMode(), 0);

    char answer[512] = {}, response[512] = "old", type[16] = "88";
    EXPECT_EQ(NBQX_Up_DownPower(answer, 1), QX_EPP_E_STATUS_E0);  // empty slot
    pad().insertCard(1);
    ASSERT_EQ(NBQX_Set_RDIC(1, type, 1), 0);
    ASSERT_EQ(NBQX_Set_RDIC(0, type, 0), 0);
    EXPECT_STREQ(type, "0188");
    EXPECT_EQ(NBQX_Set_RDIC(5, type, 0), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_STREQ(type, "0188");
    ASSERT_EQ(NBQX_Up_DownPower(answer, 1), 0);
    EXPECT_TRUE(pad().model().cardPowered(1));
    ASSERT_EQ(NBQX_ICControl("00A40000023F00", response), 0);
    EXPECT_STREQ(response, "9000");
    ASSERT_EQ(NBQX_Up_DownPower(nullptr, 0), 0);
    EXPECT_FALSE(pad().model().cardPowered(1));

    char number[17] = {};
    ASSERT_EQ(NBQX_Terminal("1111222233334444", number), 0);
    EXPECT_STREQ(number, "1111222233334444");
    EXPECT_EQ(NBQX_SetDesPara(4, 0x10), 0);
    EXPECT_EQ(NBQX_SetDesPara(4, 0x77), QX_EPP_E_BAD_ARGUMENT);  // a format the pad does not know

    QX_EPP_CloseCom();
    EXPECT_EQ(NBQX_ICControl("00A40000023F00", response), QX_EPP_E_NOT_SENT);
    EXPECT_STREQ(response, "9000");  // untouched
    EXPECT_EQ(NBQX_Terminal("", number), QX_EPP_E_NOT_SENT);
    EXPECT_STREQ(number, "");  // emptied first
}

}  // namespace
}  // namespace qxtest
