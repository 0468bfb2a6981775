// A library port opened on a scripted pad, with a settings file of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "QX_EPP_API.h"
#include "support/pty_peer.h"

namespace qxtest {

constexpr int kTestPort = 7;

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run side by side out of each other's files;
        // a folder left by an earlier run is removed first.
        folder_ = std::filesystem::temp_directory_path() /
                  ("qx_link_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        writeSettings("");
        // Set before a test can open the port, so that the library is pointed at this test's
        // settings.
        setenv("QX_EPP_CONFIG", (folder_ / "qx_epp.ini").c_str(), 1);
        peer_ = std::make_unique<PtyPeer>();
        peer_->bindPort(kTestPort);
    }

    void TearDown() override {
        // The port closes while the peer still exists; closing is harmless if the test never
        // opened it.
        QX_EPP_CloseCom();
        peer_.reset();
        unsetenv("QX_EPP_CONFIG");
        std::filesystem::remove_all(folder_);
    }

    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is written out before the next library call.
    void writeSettings(const std::string &text) { std::ofstream(folder_ / "qx_epp.ini") << text; }

    // Switches the logs on at `level` into the test's own folder.
    std::string enableLogs(int level) {
        const std::string logs = (folder_ / "logs").string() + "/";
        writeSettings("[DEBUGTRACE]\nDEBUG=" + std::to_string(level) + "\n[NBQX]\nLOGPATH=" + logs + "\n");
        return logs;
    }

    // A failed assertion here leaves only this helper; the test itself runs on.
    void open() { ASSERT_EQ(QX_EPP_OpenCom(kTestPort, 9600), 0); }

    std::filesystem::path folder_;
    std::unique_ptr<PtyPeer> peer_;
};

// A file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace qxtest
