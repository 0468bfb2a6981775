// SPDX-License-Identifier: Apache-2.0
// Key loading, data encryption and MACs end to end: the library against the
// simulated pad on a pty, every result checked against OpenSSL.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "QX_EPP_API.h"
#include "crypto_oracle.h"
#include "qxsim/harness.h"

namespace qxtest {
namespace {

constexpr int kCryptoPort = 12;

class CryptoEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        settings_ = std::filesystem::temp_directory_path() / ("qx_e2e_crypto_" + std::to_string(getpid()) + ".ini");
        writeSettings("");
        setenv("QX_EPP_CONFIG", settings_.c_str(), 1);
        pad_.bindPort(kCryptoPort);
        ASSERT_EQ(QX_EPP_OpenCom(kCryptoPort, 115200), QX_EPP_OK);
    }

    void TearDown() override {
        QX_EPP_CloseCom();
        unsetenv("QX_EPP_CONFIG");
        std::filesystem::remove(settings_);
    }

    void writeSettings(const std::string &text) { std::ofstream(settings_) << text; }

    std::filesystem::path settings_;
    qxsim::InProcessPad pad_;
};

// ---- Keys ----------------------------------------------------------------------

TEST_F(CryptoEndToEnd, KeyCeremony) {
    const Bytes firstMaster = FromHex("0123456789ABCDEFFEDCBA9876543210");
    const Bytes master = FromHex("1F2E3D4C5B6A79880A1B2C3D4E5F6071");
    const Bytes working = FromHex("89ABCDEF0123456776543210FEDCBA98");
    char checkValue[9] = "old";

    ASSERT_EQ(QX_EPP_PinLoadMasterKey(2, 0x01, ToHex(firstMaster).c_str(), checkValue), QX_EPP_OK);
    EXPECT_STREQ(checkValue, "");

    // The new master key travels under the one the slot holds.
    ASSERT_EQ(QX_EPP_PinLoadMasterKey(2, 0x41, ToHex(Encrypt(firstMaster, master)).c_str(), checkValue), QX_EPP_OK);
    EXPECT_EQ(checkValue, CheckValue(master));
    EXPECT_EQ(pad_.model().masterKey(1), master);

    // A working key under it, verified: number 0x40 + 4 * 1 + 2.
    ASSERT_EQ(QX_EPP_PinLoadWorkKey(2, 1, 0x46, ToHex(Encrypt(master, working)).c_str(), checkValue), QX_EPP_OK);
    EXPECT_EQ(checkValue, CheckValue(working));
    EXPECT_EQ(pad_.model().workingKey(1, 2), working);

    // And it is the key the pad now encrypts with.
    ASSERT_EQ(QX_EPP_ActivWorkPin(1, 2), QX_EPP_OK);
    char cipher[17] = {};
    ASSERT_EQ(QX_EPP_PinAdd(2, 0, "0011223344556677", cipher), QX_EPP_OK);
    EXPECT_EQ(cipher, ToHex(Encrypt(working, FromHex("0011223344556677"))));
}

// The SAM card in slot 2 unwraps the key under its own key-encryption key
// (the simulator's default); the library re-wraps it under the transit key.
class SamDownloadEndToEnd : public CryptoEndToEnd {
protected:
    void SetUp() override {
        CryptoEndToEnd::SetUp();
        pad_.insertCard(2);
        ASSERT_EQ(QX_EPP_SetICType(2, 0x88), QX_EPP_OK);
        char answer[512] = {};
        ASSERT_EQ(QX_EPP_ICOnPower(answer), QX_EPP_OK);
        pad_.model().setMasterKey(5, previousMaster_);
    }

    const Bytes samKek_ = FromHex("0123456789ABCDEFFEDCBA9876543210");
    const Bytes previousMaster_ = FromHex("A1A2A3A4A5A6A7A8");
    const Bytes working_ = FromHex("3132333435363738");
};

TEST_F(SamDownloadEndToEnd, LoadsTheKeyUnderTheTransitMasterKey) {
    // The load goes out with the plain number 1 after the verified-download
    // parameter, which has the pad answer with the check value.
    char checkValue[9] = {};
    ASSERT_EQ(QX_EPP_PinLoadWorkKey(4, 5, 0x55, ToHex(Encrypt(samKek_, working_)).c_str(), checkValue), QX_EPP_OK);
    EXPECT_EQ(checkValue, CheckValue(working_));
    EXPECT_EQ(pad_.model().workingKey(5, 1), working_);
    EXPECT_EQ(pad_.model().masterKey(5), FromHex("1C2B3A4958677685"));
}

TEST_F(SamDownloadEndToEnd, FailuresLeaveTheMasterKeyAlone) {
    const std::string wrapped = ToHex(Encrypt(samKek_, working_));
    char checkValue[9] = "old";

    pad_.injectFault(qxsim::Fault::WrongStatus);  // the challenge never comes back well
    EXPECT_EQ(QX_EPP_PinLoadWorkKey(4, 5, 1, wrapped.c_str(), checkValue), QX_EPP_E_SAM_NO_CHALLENGE);

    writeSettings("[QX_EPP]\nSamHostKey=00000000000000000000000000000000\n");
    EXPECT_EQ(QX_EPP_PinLoadWorkKey(4, 5, 1, wrapped.c_str(), checkValue), QX_EPP_E_SAM_REFUSED);

    EXPECT_STREQ(checkValue, "");
    EXPECT_EQ(pad_.model().masterKey(5), previousMaster_);
    EXPECT_EQ(pad_.model().workingKey(5, 1), std::nullopt);
}

// ---- Data ----------------------------------------------------------------------

// Keys of 24 bytes in master slot 3 and its working key 1: each key kind
// uses the first 8, 16 or 24 bytes of one of them.
class DataEndToEnd : public CryptoEndToEnd {
protected:
    void SetUp() override {
        CryptoEndToEnd::SetUp();
        pad_.model().setMasterKey(3, master_);
        pad_.model().setWorkingKey(3, 1, working_);
        ASSERT_EQ(QX_EPP_ActivWorkPin(3, 1), QX_EPP_OK);
    }

    struct KeyKind {
        int keyMode;
        Bytes key;
        int presetKeyUse;  // the key parameter a kind that sends none relies on, or 0
    };

    std::vector<KeyKind> kinds() const {
        return {
            {0, Slice(working_, 0, 16), 0x30}, {1, Slice(working_, 0, 8), 0},  {2, Slice(working_, 0, 16), 0},
            {3, working_, 0},                  {4, Slice(master_, 0, 8), 0},   {5, Slice(master_, 0, 16), 0},
            {6, master_, 0x73},
        };
    }

    const Bytes master_ = SampleBytes(24, 3);
    const Bytes working_ = SampleBytes(24, 31);
};

TEST_F(DataEndToEnd, RoundTripsMatchOpenSsl) {
    for (const KeyKind &kind : kinds()) {
        for (std::size_t digits : {16u, 240u, 256u, 480u, 496u, 7200u}) {
            for (int mode : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << "iKMode " << kind.keyMode << ", " << digits << " digits, iMode " << mode);
                if (kind.presetKeyUse != 0) {
                    ASSERT_EQ(QX_EPP_SetDesPara(1, kind.presetKeyUse), QX_EPP_OK);
                }
                const Bytes data = SampleBytes(digits / 2, static_cast<unsigned>(digits + mode));
                std::string cipher(digits + 1, '\0');
                ASSERT_EQ(QX_EPP_PinAdd(kind.keyMode, mode, ToHex(data).c_str(), cipher.data()), QX_EPP_OK);
                cipher.resize(digits);
                // Carried across the pad's 240-digit commands, CBC covers the whole data.
                EXPECT_EQ(cipher, ToHex(Des(kind.key, data, true, mode == 1)));

                std::string plain(digits + 1, '\0');
                ASSERT_EQ(QX_EPP_PinUnAdd(kind.keyMode, mode, cipher.c_str(), plain.data()), QX_EPP_OK);
                plain.resize(digits);
                EXPECT_EQ(plain, ToHex(data));
            }
        }
    }
}

// The output buffer may be the input itself or overlap it either way: every
// mode at every length gives what separate buffers give (which the test above
// checks against OpenSSL), across the pad's 240-digit commands too.
TEST_F(DataEndToEnd, OverlappingBuffersGiveTheSameResult) {
    constexpr std::size_t kShift = 16;
    const struct {
        const char *name;
        std::size_t inputAt, outputAt;
    } overlaps[] = {{"in place", 0, 0}, {"output a block further", 0, kShift}, {"output a block before", kShift, 0}};
    for (std::size_t digits : {16u, 240u, 256u, 496u, 720u}) {
        for (int mode : {0, 1, 2}) {
            for (bool encrypt : {true, false}) {
                const std::string data = ToHex(SampleBytes(digits / 2, static_cast<unsigned>(digits * 7 + mode)));
                const auto run = encrypt ? QX_EPP_PinAdd : QX_EPP_PinUnAdd;
                std::string expected(digits + 1, '\0');
                ASSERT_EQ(run(2, mode, data.c_str(), expected.data()), 0);
                for (const auto &overlap : overlaps) {
                    SCOPED_TRACE(::testing::Message() << overlap.name << ", " << digits << " digits, iMode " << mode
                                                      << (encrypt ? ", encrypting" : ", decrypting"));
                    std::string buffer(digits + kShift + 1, '\0');
                    buffer.replace(overlap.inputAt, digits, data);
                    ASSERT_EQ(run(2, mode, buffer.data() + overlap.inputAt, buffer.data() + overlap.outputAt), 0);
                    EXPECT_EQ(std::string(buffer.data() + overlap.outputAt), expected.c_str());
                }
            }
        }
    }
    // The second family empties its output before it starts: in place, too.
    // It selects the working key's number as the master key's too.
    pad_.model().setMasterKey(1, master_);
    pad_.model().setWorkingKey(1, 1, working_);
    const std::string data = ToHex(SampleBytes(248, 5));
    std::string expected(data.size() + 1, '\0');
    ASSERT_EQ(NBQX_En_Decrypt(1, 1, 2, 1, data.c_str(), expected.data(), 1), 0);
    std::string buffer = data;
    ASSERT_EQ(NBQX_En_Decrypt(1, 1, 2, 1, buffer.c_str(), buffer.data(), 1), 0);
    EXPECT_EQ(buffer, expected.c_str());
}

// ---- MACs ----------------------------------------------------------------------

TEST_F(DataEndToEnd, MacsInAllModesMatchAnIndependentComputation) {
    const Bytes key = Slice(working_, 0, 16);
    for (std::size_t digits : {0u, 16u, 1000u, 5000u}) {
        const Bytes data = SampleBytes(digits / 2, static_cast<unsigned>(digits));
        const Bytes zeros = Padded(data, 1);
        struct Case {
            int macMode;
            std::string expected;
        };
        const Case cases[] = {
            {1, ToHex(RetailMac(key, zeros))},
            {2, ToHex(XorThenEncryptMac(Slice(key, 0, 8), zeros))},
            {3, ToHex(RetailMac(key, Padded(data, 2)))},
            {4, ToHex(XorThenEncryptMac(key, zeros))},
            {5, zeros.empty() ? "" : ToHex(Slice(Des(key, zeros, true, true), zeros.size() - 8, 8))},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << "mode " << c.macMode << ", " << digits << " digits");
            char mac[17] = "old";
            const short result = QX_EPP_PinCalMAC(2, c.macMode, ToHex(data).c_str(), mac);
            if (c.macMode == 1 && digits == 0) {
                // Nothing to pad: the pad is asked for the MAC of nothing and refuses.
                EXPECT_EQ(result, QX_EPP_E_BAD_ARGUMENT);
                EXPECT_STREQ(mac, "");
                continue;
            }
            ASSERT_EQ(result, 0);
            EXPECT_EQ(mac, c.expected);
        }
    }
}

}  // namespace
}  // namespace qxtest
