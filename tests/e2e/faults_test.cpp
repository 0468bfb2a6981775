// SPDX-License-Identifier: Apache-2.0
// Line faults end to end: the library on a pty against the simulated pad,
// which spoils one reply (or key report) at a time. For every fault the call
// returns the device link's code within its time-out and a margin, and the
// next call on the same open port succeeds once the fault has passed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QX_EPP_API.h"
#include "qxsim/harness.h"

namespace qxtest {
namespace {

using namespace std::chrono_literals;
using qxsim::Fault;

constexpr int kFaultsPort = 21;
// Generous: the machine is shared and noisy; what matters is that no call hangs.
constexpr auto kMargin = 1500ms;

// A pad on a pty of its own, with fault timings chosen so that each fault
// has passed by the time the host has given up on the spoiled reply.
std::unique_ptr<qxsim::InProcessPad> FaultyPad() {
    qxsim::HarnessOptions options;
    options.server.lateAnswerDelay = 2500ms;  // after the 2 s the version read waits
    options.server.headerGap = 700ms;         // over the 500 ms a header may pause
    options.server.disconnectTime = 1500ms;   // back before the host gives up
    auto pad = std::make_unique<qxsim::InProcessPad>(options);
    pad->bindPort(kFaultsPort);
    return pad;
}

short ReadVersion() {
    char version[15] = {}, serial[17] = {}, further[5] = {};
    return QX_EPP_PinReadVersion(version, serial, further);
}

short ReadKey(int waitMs) {
    char key[2] = {};
    return QX_EPP_PinReportPressed(key, waitMs);
}

class FaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QX_EPP_CONFIG", "/nonexistent/qx_epp.ini", 1);
        pad_ = FaultyPad();
        ASSERT_EQ(QX_EPP_OpenCom(kFaultsPort, 9600), QX_EPP_OK);
    }
    void TearDown() override {
        QX_EPP_CloseCom();
        pad_.reset();
        unsetenv("QX_EPP_CONFIG");
    }

    std::unique_ptr<qxsim::InProcessPad> pad_;
};

TEST_F(FaultsTest, EveryFaultEndsInItsCodeAndTheLineRecovers) {
    // The key cases press a key on the pad's plain-text keypad and wait 500 ms
    // for it, once the end byte of the last reply, still queued, is read.
    const auto pressAndRead = [this] {
        while (ReadKey(0) == 0) {
        }
        pad_->pressKey('5');
        return ReadKey(500);
    };
    const struct {
        const char *name;
        std::optional<Fault> fault;
        std::function<short()> call;
        short expected;
        std::chrono::milliseconds timeout;
        bool vanish = false;
    } cases[] = {
        {"no answer", Fault::NoAnswer, ReadVersion, QX_EPP_E_NO_REPLY, 2000ms},
        {"late answer", Fault::LateAnswer, ReadVersion, QX_EPP_E_NO_REPLY, 2000ms},
        {"garbage before the start byte", Fault::GarbageBeforeStart, ReadVersion, QX_EPP_OK, 2000ms},
        {"header gap over 500 ms", Fault::HeaderGap, ReadVersion, QX_EPP_E_NO_REPLY, 2000ms},
        // A body that stops short of its length is no reply.
        {"truncated body", Fault::TruncatedBody, ReadVersion, QX_EPP_E_NO_REPLY, 2000ms},
        {"wrong status", Fault::WrongStatus, ReadVersion, QX_EPP_E_STATUS_F7, 2000ms},
        {"dropped key byte", Fault::DropKeyByte, pressAndRead, QX_EPP_E_NO_REPLY, 500ms},
        {"disconnect mid-reply", Fault::Disconnect, ReadVersion, QX_EPP_E_NO_REPLY, 2000ms},
        {"device vanishing while open", std::nullopt, ReadVersion, QX_EPP_E_NO_REPLY, 2000ms, true},
    };
    ASSERT_EQ(QX_EPP_OpenKeyVoic(3), QX_EPP_OK);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Replies carry no command code: one still in flight from the last
        // case would answer this one. Start on a quiet line.
        while (ReadKey(200) == 0) {
        }
        if (c.fault) pad_->injectFault(*c.fault);
        if (c.vanish) pad_.reset();

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(), c.expected);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, c.timeout + kMargin) << "took "
                                             << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                             << " ms";

        if (c.vanish) {
            // A device that is gone stays gone for the port that had it: the
            // caller closes and opens again once it is back.
            pad_ = FaultyPad();
            EXPECT_EQ(QX_EPP_CloseCom(), QX_EPP_OK);
            ASSERT_EQ(QX_EPP_OpenCom(kFaultsPort, 9600), QX_EPP_OK);
            ASSERT_EQ(QX_EPP_OpenKeyVoic(3), QX_EPP_OK);
        }
        EXPECT_EQ(c.call(), 0) << "the next call after the fault";
    }
}

}  // namespace
}  // namespace qxtest
