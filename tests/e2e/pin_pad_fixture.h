// SPDX-License-Identifier: Apache-2.0
// The library on a port bound to a simulated pad in the same process, and
// OpenSSL as the independent judge of what the pad sends back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QX_EPP_API.h"
#include "crypto_oracle.h"
#include "qxsim/harness.h"

namespace qxtest {

// Two-key triple DES in ECB mode; data a multiple of 8 bytes.
inline Bytes TripleDesEcb(const Bytes &key16, const Bytes &data, bool encrypt) {
    return Des(key16, data, encrypt, false);
}

// What a clear ISO 9564 block holds.
struct DecodedBlock {
    int format = -1;
    std::string pin;
    bool fillValid = false;
};

// The account field: four zero digits, then the 12 rightmost digits of the
// card number without its check digit.
inline Bytes AccountField(const std::string &pan) {
    const std::string digits = "0000" + pan.substr(pan.size() - 13, 12);
    return FromHex(digits);
}

inline DecodedBlock Decode(Bytes clear, const std::string &pan) {
    DecodedBlock out;
    out.format = clear[0] >> 4;
    if (out.format == 0 || out.format == 3) {
        const Bytes account = AccountField(pan);
        for (std::size_t i = 0; i < 8; ++i) clear[i] ^= account[i];
    }
    const std::string nibbles = ToHex(clear);
    const int length = HexValue(nibbles[1]);
    if (length < 4 || length > 12) return out;
    out.pin = nibbles.substr(2, static_cast<std::size_t>(length));
    const std::string fill = nibbles.substr(2 + static_cast<std::size_t>(length));
    const auto allOf = [&fill](const char *set) { return fill.find_first_not_of(set) == std::string::npos; };
    switch (out.format) {
    case 0:
    case 2: out.fillValid = allOf("F"); break;
    case 1: out.fillValid = true; break;
    case 3: out.fillValid = allOf("ABCDEF"); break;
    default: break;
    }
    return out;
}

// The working key the PIN tests load, and decrypt the pad's blocks with.
inline const std::string kPinWorkingKey = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";

class PinPadTest : public ::testing::Test {
protected:
    static constexpr int kPort = 9;

    void SetUp() override {
        // Keep the machine's own settings file out of the way.
        config_ = std::filesystem::temp_directory_path() / ("qx_e2e_" + std::to_string(getpid()) + ".ini");
        setenv("QX_EPP_CONFIG", config_.c_str(), 1);
        pad_ = std::make_unique<qxsim::InProcessPad>();
        pad_->bindPort(kPort);
        ASSERT_EQ(QX_EPP_OpenCom(kPort, 115200), QX_EPP_OK);
    }

    void TearDown() override {
        QX_EPP_CloseCom();
        pad_.reset();
        unsetenv("QX_EPP_CONFIG");
    }

    qxsim::InProcessPad &pad() { return *pad_; }

    // Key reports until Confirm or Cancel ends the entry, or until none
    // comes within the wait. The end byte of the last reply may still wait
    // on the line; it is no key.
    static std::string CollectKeyReports(int waitMs = 2000) {
        std::string reports;
        char key[2];
        while (QX_EPP_PinReportPressed(key, waitMs) == QX_EPP_OK) {
            if (key[0] == '\x03') continue;
            reports += key[0];
            if (key[0] == '\r' || key[0] == '\x1b') break;
        }
        return reports;
    }

    std::filesystem::path config_;
    std::unique_ptr<qxsim::InProcessPad> pad_;
};

}  // namespace qxtest
