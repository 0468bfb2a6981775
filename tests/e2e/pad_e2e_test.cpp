// SPDX-License-Identifier: Apache-2.0
// The library end to end against the simulated pad on a pty. The pad's
// cryptography is OpenSSL's, so these results check the library's own DES too.
#include "QX_EPP_API.h"
#include "crypto_oracle.h"
#include "qxsim/harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace std::chrono_literals;
using qxsim::Bytes;

namespace {

constexpr int kPadPort = 6;

using qxtest::FromHex;
using qxtest::ToHex;

// Two- or three-key triple DES from OpenSSL; an 8-byte key runs as K, K (single DES).
std::string TripleDes(const std::string &keyHex, const std::string &dataHex, bool encrypt, bool cbc = false) {
    return ToHex(qxtest::Des(FromHex(keyHex), FromHex(dataHex), encrypt, cbc));
}

class PadEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // A settings file of our own that holds nothing: the library's defaults apply.
        settings_ = std::filesystem::temp_directory_path() / ("qx_e2e_" + std::to_string(getpid()) + ".ini");
        std::ofstream(settings_) << "";
        setenv("QX_EPP_CONFIG", settings_.c_str(), 1);
        pad_.bindPort(kPadPort);
        ASSERT_EQ(QX_EPP_OpenCom(kPadPort, 9600), QX_EPP_OK);
    }
    void TearDown() override {
        QX_EPP_CloseCom();
        unsetenv("QX_EPP_CONFIG");
        std::filesystem::remove(settings_);
    }
    // The next byte the library picks up as a key, or "(none)".
    static std::string nextReport() {
        char got[8] = {};
        if (QX_EPP_PinReportPressed(got, 2000) != QX_EPP_OK) return "(none)";
        return std::string(1, got[0]);
    }
    // Presses one key and collects what the library reports for it.
    std::string pressAndRead(char key) {
        pad_.pressKey(key);
        return nextReport();
    }
    // The end byte that follows every reply is still queued after an exchange: it reads like a key.
    void expectStaleEndByte() { EXPECT_EQ(nextReport(), "\x03"); }

    qxsim::InProcessPad pad_;
    std::filesystem::path settings_;
};

TEST_F(PadEndToEnd, VersionParametersAndInitialisation) {
    char version[65] = {}, serial[33] = {}, further[9] = {};
    ASSERT_EQ(QX_EPP_PinReadVersion(version, serial, further), QX_EPP_OK);
    EXPECT_STREQ(version, "QX-EPP-SIM1.00");
    EXPECT_STREQ(serial, "2612000100000000");
    EXPECT_STREQ(further, "0001");

    EXPECT_EQ(QX_EPP_SetDesPara(0, 0x30), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_SetDesPara(4, 0x13), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_SetDesPara(2, 0x01), QX_EPP_E_BAD_ARGUMENT) << "a parameter the pad does not know";

    char check[9] = {};
    ASSERT_EQ(QX_EPP_PinLoadMasterKey(2, 1, "0123456789ABCDEFFEDCBA9876543210", check), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_PinInitialization(0), QX_EPP_OK);
    EXPECT_TRUE(pad_.model().masterKey(1)) << "mode 0 keeps the keys";
    EXPECT_EQ(QX_EPP_PinInitialization(1), QX_EPP_OK);
    EXPECT_FALSE(pad_.model().masterKey(1)) << "mode 1 clears them";
}

TEST_F(PadEndToEnd, KeysDataAndMacAreRealCryptography) {
    const std::string master = "0123456789ABCDEFFEDCBA9876543210";
    const std::string working = "89ABCDEF0123456776543210FEDCBA98";
    char check[9] = {};
    ASSERT_EQ(QX_EPP_PinLoadMasterKey(2, 3, master.c_str(), check), QX_EPP_OK);
    EXPECT_STREQ(check, "");
    // Verified download of a new master key, encrypted under the one the slot holds.
    ASSERT_EQ(QX_EPP_PinLoadMasterKey(2, 0x43, TripleDes(master, master, true).c_str(), check), QX_EPP_OK);
    EXPECT_STREQ(check, "08D7B4FB");

    const std::string cryptogram = TripleDes(master, working, true);
    ASSERT_EQ(QX_EPP_PinLoadWorkKey(2, 3, 0x40 + 4 * 3 + 1, cryptogram.c_str(), check), QX_EPP_OK);
    EXPECT_EQ(std::string(check), TripleDes(working, "0000000000000000", true).substr(0, 8));
    ASSERT_EQ(QX_EPP_ActivWorkPin(3, 1), QX_EPP_OK);

    // Two segments in CBC: the library chains them, the pad runs CBC within each.
    std::string data;
    for (int i = 0; i < 40; ++i) data += "0123456789ABCDEF";
    std::string cipher(data.size() + 1, '\0');
    ASSERT_EQ(QX_EPP_PinAdd(2, 1, data.c_str(), cipher.data()), QX_EPP_OK);
    cipher.resize(data.size());
    EXPECT_EQ(cipher, TripleDes(working, data, true, true));
    std::string plain(data.size() + 1, '\0');
    ASSERT_EQ(QX_EPP_PinUnAdd(2, 1, cipher.c_str(), plain.data()), QX_EPP_OK);
    EXPECT_EQ(plain.c_str(), data);

    // ANSI X9.19 with the published key pair and message.
    ASSERT_EQ(QX_EPP_PinLoadWorkKey(2, 3, 2, TripleDes(master, master, true).c_str(), check), QX_EPP_OK);
    ASSERT_EQ(QX_EPP_ActivWorkPin(3, 2), QX_EPP_OK);
    char mac[17] = {};
    ASSERT_EQ(QX_EPP_PinCalMAC(2, 1, "4E6F77206973207468652074696D6520666F7220616C6C20", mac), QX_EPP_OK);
    EXPECT_STREQ(mac, "A1C72E74EA3FA9B6");
}

TEST_F(PadEndToEnd, PinEntryGivesTheIsoFormatZeroBlock) {
    const std::string key = "0123456789ABCDEFFEDCBA9876543210";
    pad_.model().setMasterKey(0, FromHex(key));
    pad_.model().setWorkingKey(0, 0, FromHex(key));
    ASSERT_EQ(QX_EPP_PinLoadCardNo("4012345678909"), QX_EPP_OK);
    ASSERT_EQ(QX_EPP_ActivWorkPin(0, 0), QX_EPP_OK);
    ASSERT_EQ(QX_EPP_OpenKeyVoic(2), QX_EPP_OK);
    ASSERT_EQ(QX_EPP_PinStartAdd(4, 1, 1, 0, 30), QX_EPP_OK);
    ASSERT_TRUE(pad_.waitForPinEntry(2s));
    expectStaleEndByte();
    std::string reports;
    for (char key : std::string("12\b1234\r")) reports += pressAndRead(key);
    EXPECT_EQ(reports, "**\b****\r");
    char block[17] = {};
    ASSERT_EQ(QX_EPP_PinReadPin(2, block), QX_EPP_OK);
    EXPECT_EQ(TripleDes(key, block, false), "041274EDCBA9876F");
}

TEST_F(PadEndToEnd, PlainTextKeysAndKeySwitches) {
    ASSERT_EQ(QX_EPP_OpenKeyVoic(3), QX_EPP_OK);
    expectStaleEndByte();
    EXPECT_EQ(pressAndRead('5'), "5");
    EXPECT_EQ(QX_EPP_OpenKeyVoic(0x80 + '5'), QX_EPP_OK_KEY_BLOCKED) << "now blocked";
    expectStaleEndByte();
    pad_.pressKeys("56");
    EXPECT_EQ(nextReport(), "6");
    EXPECT_EQ(QX_EPP_OpenKeyVoic(0x80 + '5'), QX_EPP_OK_KEY_ENABLED) << "now enabled";
    EXPECT_EQ(QX_EPP_WriteKeyValue("616263646566676869707172737475767778797A41424344"), QX_EPP_OK);
    expectStaleEndByte();
    EXPECT_EQ(pressAndRead('1'), "a");
    EXPECT_EQ(QX_EPP_WriteSerial(1, "0102030405060708"), QX_EPP_OK);
    EXPECT_EQ(pad_.model().serialNumber(), FromHex("0102030405060708"));
}

TEST_F(PadEndToEnd, SamAssistedWorkingKeyDownload) {
    ASSERT_EQ(QX_EPP_SetICType(2, 0x88), QX_EPP_OK);
    char atr[64] = {};
    ASSERT_EQ(QX_EPP_ICOnPower(atr), QX_EPP_OK);
    EXPECT_EQ(std::string(atr).substr(0, 2), "3B");
    char check[9] = {};
    const std::string lpKey = "1122334455667788";
    ASSERT_EQ(QX_EPP_PinLoadWorkKey(4, 3, 0x40 + 4 * 3 + 1, lpKey.c_str(), check), QX_EPP_OK);
    // The card decrypts the key under its own key-encryption key; the pad ends up with that.
    const std::string expected = TripleDes(qxsim::Defaults::kSamCardKek, lpKey, false);
    EXPECT_EQ(ToHex(*pad_.model().workingKey(3, 1)), expected);
    EXPECT_EQ(std::string(check), TripleDes(expected, "0000000000000000", true).substr(0, 8));
    EXPECT_EQ(ToHex(*pad_.model().masterKey(3)), "1C2B3A4958677685") << "the transit master key";
}

TEST_F(PadEndToEnd, LineFaultsGiveTheLibraryResults) {
    char version[65] = {}, serial[33] = {}, further[9] = {};
    struct Case { qxsim::Fault fault; short result; };
    const Case cases[] = {
        {qxsim::Fault::WrongStatus, QX_EPP_E_STATUS_F7},
        {qxsim::Fault::GarbageBeforeStart, QX_EPP_OK},
        {qxsim::Fault::HeaderGap, QX_EPP_E_NO_REPLY},
        {qxsim::Fault::NoAnswer, QX_EPP_E_NO_REPLY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qxsim::FaultName(c.fault));
        pad_.injectFault(c.fault);
        EXPECT_EQ(QX_EPP_PinReadVersion(version, serial, further), c.result);
    }
    EXPECT_EQ(QX_EPP_PinReadVersion(version, serial, further), QX_EPP_OK);
}

}  // namespace
