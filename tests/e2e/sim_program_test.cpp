// The qx-epp-sim program as a user runs it: --port makes the library's port reach
// it with no set-up, stdin drives the keys, --state keeps the keys owner-only.
#include "QX_EPP_API.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kPort = 11;

using qxtest::SimChild;

fs::path ProgramPath() { return qxtest::SimProgramPath(); }

class SimProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(ProgramPath())) << "build qx-epp-sim first: " << ProgramPath();
        folder_ = fs::temp_directory_path() / ("qx_simprog_" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "run");
        fs::permissions(folder_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(folder_ / "qx_epp.ini") << "";
        setenv("QX_EPP_CONFIG", (folder_ / "qx_epp.ini").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
        unsetenv(("QX_EPP_COM" + std::to_string(kPort)).c_str());
    }
    void TearDown() override {
        QX_EPP_CloseCom();
        unsetenv("QX_EPP_CONFIG");
        unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(folder_);
    }
    fs::path folder_;
};

TEST_F(SimProgram, PortLinkStdinKeysAndStateFile) {
    const fs::path state = folder_ / "pad.state";
    std::string device;
    {
        SimChild sim({"--port", std::to_string(kPort), "--no-pace", "--state", state.string()});
        const auto lines = sim.readUntil("ready");
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.front().rfind("device ", 0), 0u) << lines.front();
        device = lines.front().substr(7);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "export QX_EPP_COM" + std::to_string(kPort) + "=" + device),
                  lines.end());
        const fs::path link = folder_ / "run" / "qx_epp" / ("COM" + std::to_string(kPort));
        EXPECT_EQ(fs::read_symlink(link), device);

        // The library finds the pad through the link alone.
        ASSERT_EQ(QX_EPP_OpenCom(kPort, 9600), 0);
        char version[65] = {}, serial[33] = {}, further[9] = {};
        ASSERT_EQ(QX_EPP_PinReadVersion(version, serial, further), 0);
        EXPECT_STREQ(version, "QX-EPP-SIM1.00");

        ASSERT_EQ(QX_EPP_OpenKeyVoic(3), 0);
        char key[4] = {};
        ASSERT_EQ(QX_EPP_PinReportPressed(key, 2000), 0);  // the reply's end byte
        EXPECT_EQ(sim.say("key 8"), "ok 1 key");
        ASSERT_EQ(QX_EPP_PinReportPressed(key, 5000), 0);
        EXPECT_EQ(key[0], '8');

        char check[9] = {};
        ASSERT_EQ(QX_EPP_PinLoadMasterKey(2, 4, "0123456789ABCDEFFEDCBA9876543210", check), 0);
        QX_EPP_CloseCom();
        EXPECT_EQ(sim.say("quit"), "ok bye");
        EXPECT_EQ(sim.waitForExit(), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes with the simulator";
    }
    struct stat info {};
    ASSERT_EQ(stat(state.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream file(state);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(text.find("master 4 0123456789ABCDEFFEDCBA9876543210"), std::string::npos);

    // A restarted pad still holds the master key: a working key loads under it (an empty slot answers A4).
    SimChild again({"--port", std::to_string(kPort), "--no-pace", "--state", state.string()});
    again.readUntil("ready");
    ASSERT_EQ(QX_EPP_OpenCom(kPort, 9600), 0);
    char check[9] = {};
    ASSERT_EQ(QX_EPP_SetDesPara(0, 0x30), 0);
    ASSERT_EQ(QX_EPP_PinLoadWorkKey(2, 4, 0x40 + 4 * 4, "0123456789ABCDEFFEDCBA9876543210", check), 0);
    EXPECT_EQ(std::string(check).size(), 8u);
}

// One command over the control socket and its one-line answer.
std::string AskOverSocket(const fs::path &path, const std::string &command) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return "(no connection)";
    }
    const std::string line = command + "\n";
    std::string answer;
    if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char c;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 5000) > 0 && read(fd, &c, 1) == 1 && c != '\n') answer += c;
    }
    close(fd);
    return answer;
}

TEST_F(SimProgram, ControlSocketWorksWithStdinClosed) {
    const fs::path socketPath = folder_ / "pad.sock";
    SimChild sim({"--no-pace", "--control", socketPath.string()});
    ASSERT_FALSE(sim.readUntil("ready").empty());
    sim.closeInput();  // as when started in the background
    struct stat info {};
    ASSERT_EQ(stat(socketPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(AskOverSocket(socketPath, "card insert 1"), "ok slot 1 holds a card");
    EXPECT_EQ(AskOverSocket(socketPath, "status"), "ok keypad=closed pin-entry=idle digits=0 slot=1 cards=CCCC");
    EXPECT_EQ(AskOverSocket(socketPath, "quit"), "ok bye");
    EXPECT_EQ(sim.waitForExit(), 0);
    EXPECT_FALSE(fs::exists(socketPath));
}

#ifdef QX_SIM_HAS_WINDOW
// --gui where no display can be reached: a clear message and status 1 before
// the port is linked, instead of Qt's abort with the link left behind.
TEST_F(SimProgram, GuiWithoutADisplayStopsBeforeLinkingThePort) {
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char *value = std::getenv(name)) saved.emplace_back(name, value);
        unsetenv(name);
    }
    SimChild sim({"--port", std::to_string(kPort), "--gui"});
    for (const auto &[name, value] : saved) setenv(name.c_str(), value.c_str(), 1);

    const std::string message = "--gui needs a display";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string output;
    while (output.find(message) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        output += sim.readLine(std::chrono::seconds(1)) + "\n";
    }
    ASSERT_NE(output.find(message), std::string::npos) << output;
    EXPECT_EQ(sim.waitForExit(), 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "run" / "qx_epp" / ("COM" + std::to_string(kPort)))));
}
#endif

TEST_F(SimProgram, DamagedStateFileStopsTheStart) {
    const fs::path state = folder_ / "bad.state";
    std::ofstream(state) << "not a state file\n";
    SimChild sim({"--no-pace", "--state", state.string()});
    EXPECT_EQ(sim.waitForExit(), 1);
}

}  // namespace
