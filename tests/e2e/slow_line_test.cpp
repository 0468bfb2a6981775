// SPDX-License-Identifier: Apache-2.0
// The slow rates the library accepts, end to end: the simulator paces both
// directions of the pty at the rate the port is opened with, and the longest
// reply of each family - a data segment, a MAC, an APDU response, the version
// record - comes back whole and right. At 1200 baud the longest reply takes
// 4.3 s on the line. These run for seconds: each rate is a test of its own,
// and each prints how long its replies took.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "QX_EPP_API.h"
#include "crypto_oracle.h"
#include "qxsim/harness.h"

namespace qxtest {
namespace {

constexpr int kSlowLinePort = 25;
const Bytes kSlowLineWorkingKey = FromHex("89ABCDEF0123456776543210FEDCBA98");

// Bytes `first` to `first + count - 1` mod 256: what the simulated card's READ BINARY gives.
std::string CountingBytes(int first, int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(first + i));
    return ToHex(bytes);
}

class SlowLine : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        setenv("QX_EPP_CONFIG", "/nonexistent/qx_epp.ini", 1);
        qxsim::HarnessOptions options;
        options.server.pace = true;
        options.server.baud = GetParam();
        pad_ = std::make_unique<qxsim::InProcessPad>(options);
        pad_->model().setMasterKey(3, FromHex("1F2E3D4C5B6A79880A1B2C3D4E5F6071"));
        pad_->model().setWorkingKey(3, 1, kSlowLineWorkingKey);
        pad_->insertCard(1);
        pad_->bindPort(kSlowLinePort);
        ASSERT_EQ(QX_EPP_OpenCom(kSlowLinePort, GetParam()), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_ActivWorkPin(3, 1), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_SetICType(1, 0x88), QX_EPP_OK);
        char answer[509];
        ASSERT_EQ(QX_EPP_ICOnPower(answer), QX_EPP_OK);
    }
    void TearDown() override {
        QX_EPP_CloseCom();
        pad_.reset();
        unsetenv("QX_EPP_CONFIG");
    }

    // One call of a family, the text it must leave in out_, and whether it
    // runs at 300 baud.
    struct FamilyCase {
        const char *family;
        std::function<short()> call;
        std::string expected;
        bool at300 = true;
    };

    // Runs each case that belongs at this rate and prints how long each took.
    void runFamilies(const char *label, const std::vector<FamilyCase> &cases) {
        std::string timings;
        for (const FamilyCase &c : cases) {
            if (GetParam() == 300 && !c.at300) continue;
            SCOPED_TRACE(c.family);
            std::fill(out_.begin(), out_.end(), '\0');
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(c.call(), 0);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(std::string(out_.c_str()), c.expected);
            char timing[64];
            std::snprintf(timing, sizeof timing, " %s %.2f s", c.family, took.count());
            timings += timing;
        }
        std::printf("[ %s ] %d baud:%s\n", label, GetParam(), timings.c_str());
    }

    std::unique_ptr<qxsim::InProcessPad> pad_;
    std::string out_ = std::string(509, '\0');
};

TEST_P(SlowLine, TheLongestReplyOfEachFamilyComesBackWhole) {
    const Bytes data = FromHex(CountingBytes(0x40, 120));  // one segment: 240 digits each way
    char *out = out_.data();
    runFamilies("slow line",
                {
                    {"data", [&] { return QX_EPP_PinAdd(2, 0, ToHex(data).c_str(), out); },
                     ToHex(Des(kSlowLineWorkingKey, data, true, false))},
                    {"MAC", [&] { return QX_EPP_PinCalMAC(2, 1, "0123456789ABCDEF", out); },
                     ToHex(RetailMac(kSlowLineWorkingKey, Padded(FromHex("0123456789ABCDEF"), 1)))},
                    // 252 bytes of the card's file and its status word: LL FF, a body of 512 bytes.
                    {"APDU", [&] { return QX_EPP_ICControl("00B00010FC", out); },
                     CountingBytes(0x10, 252) + "9000"},
                    {"version", [&] { return QX_EPP_PinReadVersion(out, out + 20, out + 40); }, "QX-EPP-SIM1.00"},
                });
}

INSTANTIATE_TEST_SUITE_P(Rates, SlowLine, ::testing::Values(1200, 2400, 4800, 9600),
                         [](const ::testing::TestParamInfo<int> &rate) { return std::to_string(rate.param); });

// The longest request of each family, paced both ways: its reply time-out
// counts from the end of sending, so a request that takes longer on the line
// than the time-out still gets its answer. At 1200 baud the APDU's frame takes
// 4.3 s against a 3 s time-out; at 300 baud the 240-digit encryption takes
// 8.3 s against 7 s each way. At 300 baud only the encryption runs (17 s of
// line time): the others would add 35 s, and the time limits at 300 and 600
// baud for the longest frame are covered in virtual time.
class SlowRequest : public SlowLine {};

TEST_P(SlowRequest, TheLongestRequestOfEachFamilyIsAnswered) {
    const Bytes data = FromHex(CountingBytes(0x20, 120));          // one encryption command: 240 digits
    const std::string macData = CountingBytes(0x30, 232);           // one MAC command: 464 digits
    const std::string apdu = "00D60000F6" + CountingBytes(0, 246);  // 251 bytes; the card knows no D6
    char *out = out_.data();
    runFamilies("slow request",
                {
                    {"data", [&] { return QX_EPP_PinAdd(2, 0, ToHex(data).c_str(), out); },
                     ToHex(Des(kSlowLineWorkingKey, data, true, false))},
                    {"MAC", [&] { return QX_EPP_PinCalMAC(2, 1, macData.c_str(), out); },
                     ToHex(RetailMac(kSlowLineWorkingKey, Padded(FromHex(macData), 1))), false},
                    {"APDU", [&] { return QX_EPP_ICControl(apdu.c_str(), out); }, "6D00", false},
                });
}

INSTANTIATE_TEST_SUITE_P(Rates, SlowRequest, ::testing::Values(300, 1200, 9600),
                         [](const ::testing::TestParamInfo<int> &rate) { return std::to_string(rate.param); });

}  // namespace
}  // namespace qxtest
