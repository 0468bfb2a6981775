// SPDX-License-Identifier: Apache-2.0
// A library port opened on a scripted pad, with a settings file of its own.
// The pad is on a real pty and the library's own pauses take no time; a test
// of the library's time limits moves the pad to a line in memory and the
// library to virtual time with useVirtualTime().
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "QX_EPP_API.h"
#include "calls/call_log.h"
#include "link/comm_port.h"
#include "platform/platform.h"
#include "support/memory_line.h"
#include "support/pty_peer.h"
#include "support/test_clocks.h"

namespace qxtest {

constexpr int kTestPort = 7;

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("qx_link_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        writeSettings("");
        setenv("QX_EPP_CONFIG", (folder_ / "qx_epp.ini").c_str(), 1);
        qx::platform::SetClockForTesting(&sleeplessClock_);
        peer_ = std::make_unique<PtyPeer>();
        peer_->bindPort(kTestPort);
    }

    void TearDown() override {
        QX_EPP_CloseCom();
        peer_.reset();
        qx::platform::SetClockForTesting(nullptr);
        unsetenv("QX_EPP_CONFIG");
        std::filesystem::remove_all(folder_);
    }

    void writeSettings(const std::string &text) { std::ofstream(folder_ / "qx_epp.ini") << text; }

    // Switches the logs on at `level` into the test's own folder.
    std::string enableLogs(int level) {
        const std::string logs = (folder_ / "logs").string() + "/";
        writeSettings("[DEBUGTRACE]\nDEBUG=" + std::to_string(level) + "\n[NBQX]\nLOGPATH=" + logs + "\n");
        return logs;
    }

    void open() { ASSERT_EQ(QX_EPP_OpenCom(kTestPort, 9600), QX_EPP_OK); }

    // Puts the pad, with its handler, on a line in memory and the library on
    // a virtual clock, before the port is opened. The pad's pauses and the
    // library's waits then pass in virtual time: exact and at once.
    VirtualClock &useVirtualTime() {
        EXPECT_FALSE(qx::CommPort::Instance().IsOpen()) << "useVirtualTime() comes before open()";
        // The old pad goes first: a MemoryPad takes its line's opener with it.
        ScriptedPeer::Handler handler = peer_->handler();
        peer_.reset();
        virtualClock_ = std::make_unique<VirtualClock>();
        qx::platform::SetClockForTesting(virtualClock_.get());
        peer_ = std::make_unique<MemoryPad>(*virtualClock_);
        peer_->setHandler(std::move(handler));
        peer_->bindPort(kTestPort);
        return *virtualClock_;
    }

    std::filesystem::path folder_;
    SleeplessClock sleeplessClock_;
    std::unique_ptr<VirtualClock> virtualClock_;
    std::unique_ptr<ScriptedPeer> peer_;
};

inline std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The name of today's log file of a kind: DayName("Para", "log") is "Para1215.log" on 15 December.
inline std::string DayName(const char *kind, const char *extension) {
    const auto now = qx::platform::Now();
    return qx::Format("%s%02d%02d.%s", kind, now.month, now.day, extension);
}

// Today's call log and wire trace in `folder`.
inline std::string TodaysCallLog(const std::filesystem::path &folder) { return ReadFile(folder / DayName("Para", "log")); }
inline std::string TodaysTrace(const std::filesystem::path &folder) { return ReadFile(folder / DayName("Log", "txt")); }

}  // namespace qxtest
