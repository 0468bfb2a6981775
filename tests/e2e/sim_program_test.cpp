// SPDX-License-Identifier: Apache-2.0
// The qx-epp-sim program as a user runs it: --port makes the library's port reach
// it with no set-up, stdin drives the keys, --state keeps the keys owner-only.
#include "QX_EPP_API.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kProgramPort = 11;

using qxtest::SimChild;

fs::path ProgramPath() { return qxtest::SimProgramPath(); }

class SimProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(ProgramPath())) << "build qx-epp-sim first: " << ProgramPath();
        std::ofstream(scratch_.settingsFile()) << "";
        unsetenv(("QX_EPP_COM" + std::to_string(kProgramPort)).c_str());
    }
    void TearDown() override { QX_EPP_CloseCom(); }
    qxtest::TestFolder scratch_{"qx_simprog"};
};

TEST_F(SimProgram, PortLinkStdinKeysAndStateFile) {
    const fs::path state = scratch_.path() / "pad.state";
    std::string device;
    {
        SimChild sim({"--port", std::to_string(kProgramPort), "--no-pace", "--state", state.string()});
        const auto lines = sim.readUntil("ready");
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.front().rfind("device ", 0), 0u) << lines.front();
        device = lines.front().substr(7);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "export QX_EPP_COM" + std::to_string(kProgramPort) + "=" + device),
                  lines.end());
        const fs::path link = scratch_.path() / "run" / "qx_epp" / ("COM" + std::to_string(kProgramPort));
        EXPECT_EQ(fs::read_symlink(link), device);

        // The library finds the pad through the link alone.
        ASSERT_EQ(QX_EPP_OpenCom(kProgramPort, 9600), QX_EPP_OK);
        char version[65] = {}, serial[33] = {}, further[9] = {};
        ASSERT_EQ(QX_EPP_PinReadVersion(version, serial, further), QX_EPP_OK);
        EXPECT_STREQ(version, "QX-EPP-SIM1.00");

        ASSERT_EQ(QX_EPP_OpenKeyVoic(3), QX_EPP_OK);
        char key[4] = {};
        ASSERT_EQ(QX_EPP_PinReportPressed(key, 2000), QX_EPP_OK);  // the reply's end byte
        EXPECT_EQ(sim.say("key 8"), "ok 1 key");
        ASSERT_EQ(QX_EPP_PinReportPressed(key, 5000), QX_EPP_OK);
        EXPECT_EQ(key[0], '8');

        char check[9] = {};
        ASSERT_EQ(QX_EPP_PinLoadMasterKey(2, 4, "0123456789ABCDEFFEDCBA9876543210", check), QX_EPP_OK);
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
    SimChild again({"--port", std::to_string(kProgramPort), "--no-pace", "--state", state.string()});
    again.readUntil("ready");
    ASSERT_EQ(QX_EPP_OpenCom(kProgramPort, 9600), QX_EPP_OK);
    char check[9] = {};
    ASSERT_EQ(QX_EPP_SetDesPara(0, 0x30), QX_EPP_OK);
    ASSERT_EQ(QX_EPP_PinLoadWorkKey(2, 4, 0x40 + 4 * 4, "0123456789ABCDEFFEDCBA9876543210", check), QX_EPP_OK);
    EXPECT_EQ(std::string(check).size(), 8u);
}

// A client of the control socket. No call of it blocks for good: each waits
// with a deadline, so a simulator that stops reading fails a test instead of
// hanging it.
class ControlClient {
public:
    enum class Sent { All, Stuck, Dropped };

    explicit ControlClient(const fs::path &path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~ControlClient() {
        if (fd_ >= 0) close(fd_);
    }
    ControlClient(const ControlClient &) = delete;
    ControlClient &operator=(const ControlClient &) = delete;
    bool connected() const { return fd_ >= 0; }

    // All of `text` sent; Stuck when the simulator took none of it for 10 s; Dropped when it hung up.
    Sent send(std::string_view text) {
        while (!text.empty()) {
            const ssize_t put = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            if (put > 0) {
                text.remove_prefix(static_cast<std::size_t>(put));
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && errno != EAGAIN) return Sent::Dropped;
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, 10000) <= 0) return Sent::Stuck;
        }
        return Sent::All;
    }
    // The next answer line, or "" after ten seconds without one.
    std::string readLine() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[4096];
            const ssize_t got = read(fd_, chunk, sizeof chunk);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (got <= 0) return {};
            pending_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    std::string ask(const std::string &command) { return send(command + "\n") == Sent::All ? readLine() : ""; }
    // Bytes this client sent that the simulator has not read yet.
    int unreadBySimulator() const {
        int queued = 0;
        return ioctl(fd_, SIOCOUTQ, &queued) == 0 ? queued : -1;
    }

private:
    int fd_;
    std::string pending_;
};

// One command over the control socket and its one-line answer.
std::string AskOverSocket(const fs::path &path, const std::string &command) {
    ControlClient client(path);
    return client.connected() ? client.ask(command) : "(no connection)";
}

const char kIdleStatus[] = "ok keypad=closed pin-entry=idle digits=0 slot=1 cards=-CCC";

TEST_F(SimProgram, ControlSocketWorksWithStdinClosed) {
    const fs::path socketPath = scratch_.path() / "pad.sock";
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

// A control client that sends without reading holds up nobody: the simulator
// keeps reading it, the other clients and stdin are answered, its answers wait
// for it in order, and a client whose unread answers pass the limit is dropped
// with a message.
TEST_F(SimProgram, ControlClientThatDoesNotReadHoldsUpNobody) {
    const fs::path socketPath = scratch_.path() / "pad.sock";
    SimChild sim({"--no-pace", "--control", socketPath.string()});
    ASSERT_FALSE(sim.readUntil("ready").empty());
    const std::string help = AskOverSocket(socketPath, "help");
    ASSERT_EQ(help.rfind("ok commands:", 0), 0u) << help;

    // About 450 kB of answers: more than the socket holds, less than the limit.
    constexpr int kBurst = 4000;
    std::string burst;
    for (int i = 0; i < kBurst; ++i) burst += "help\n";
    ControlClient slow(socketPath);
    ASSERT_EQ(slow.send(burst), ControlClient::Sent::All);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (slow.unreadBySimulator() != 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd none{-1, 0, 0};
        poll(&none, 1, 20);
    }
    ASSERT_EQ(slow.unreadBySimulator(), 0) << "the simulator stopped reading a client that does not read";
    EXPECT_EQ(AskOverSocket(socketPath, "status"), kIdleStatus);
    EXPECT_EQ(sim.say("status"), kIdleStatus);
    int answered = 0;
    while (answered < kBurst && slow.readLine() == help) ++answered;
    EXPECT_EQ(answered, kBurst);
    EXPECT_EQ(slow.ask("status"), kIdleStatus);

    ControlClient flood(socketPath);
    ControlClient::Sent sent = ControlClient::Sent::All;
    for (int round = 0; round < 1000 && sent == ControlClient::Sent::All; ++round) sent = flood.send(burst);
    EXPECT_EQ(sent, ControlClient::Sent::Dropped);
    EXPECT_EQ(AskOverSocket(socketPath, "status"), kIdleStatus);
    EXPECT_EQ(slow.ask("status"), kIdleStatus);
    std::string line;
    while (!(line = sim.readLine()).empty() && line.find("dropped") == std::string::npos) {
    }
    EXPECT_NE(line.find("control client dropped"), std::string::npos) << line;
}

// A control line over 4,096 bytes is refused whole, on stdin and on the socket,
// and the next line is read as usual. Before, the tail of a long line ran as a
// command of its own.
TEST_F(SimProgram, OverlongControlLineIsRefusedWhole) {
    const fs::path socketPath = scratch_.path() / "pad.sock";
    SimChild sim({"--no-pace", "--control", socketPath.string()});
    ASSERT_FALSE(sim.readUntil("ready").empty());
    ControlClient client(socketPath);
    ASSERT_TRUE(client.connected());
    const std::pair<const char *, std::function<std::string(const std::string &)>> channels[] = {
        {"stdin", [&](const std::string &line) { return sim.say(line); }},
        {"socket", [&](const std::string &line) { return client.ask(line); }},
    };
    const std::string command = "card insert 1";
    for (const auto &[channel, ask] : channels) {
        for (const std::size_t length : {4096u, 4097u, 5000u}) {
            SCOPED_TRACE(std::string(channel) + ", a line of " + std::to_string(length) + " bytes");
            const std::string line = std::string(length - command.size(), ' ') + command;
            if (length <= 4096) {
                EXPECT_EQ(ask(line), "ok slot 1 holds a card");
                EXPECT_EQ(ask("card remove 1"), "ok slot 1 is empty");
            } else {
                EXPECT_EQ(ask(line), "error: line longer than 4096 bytes");
                EXPECT_EQ(ask("status"), kIdleStatus);
            }
        }
    }
}

TEST_F(SimProgram, FaultRateOutsideZeroToOneIsAUsageError) {
    for (const char *rate : {"nan", "inf", "-0.1", "1.5", "0.5x", "", "x"}) {
        SCOPED_TRACE(std::string("--fault-rate '") + rate + "'");
        SimChild sim({"--no-pace", "--fault-rate", rate});
        const std::string first = sim.readLine();
        EXPECT_NE(first.find("the rate lies between 0 and 1"), std::string::npos) << first;
        if (first.rfind("device ", 0) == 0) continue;  // it started; the destructor ends it
        EXPECT_EQ(sim.waitForExit(), 2);
    }
    for (const char *rate : {"0", "0.25", "1"}) {
        SimChild sim({"--no-pace", "--fault-rate", rate});
        const auto lines = sim.readUntil("ready");
        EXPECT_TRUE(!lines.empty() && lines.back().rfind("ready", 0) == 0) << rate;
    }
}

TEST_F(SimProgram, NumbersOfThePortTheRateAndTheSeedAreWholeAndInRange) {
    const std::vector<std::string> refused[] = {
        {"--port", "3x"},   {"--port", "256"},  {"--port", "-1"},     {"--port", ""},
        {"--baud", "96OO"}, {"--baud", "0"},    {"--baud", "+9600"},  {"--baud", "99999999999"},
        {"--seed", "1x"},   {"--seed", "-5"},   {"--seed", "0x10"},   {"--seed", "4294967296"},
    };
    for (const auto &arguments : refused) {
        SCOPED_TRACE(arguments[0] + " '" + arguments[1] + "'");
        SimChild sim({"--no-pace", arguments[0], arguments[1]});
        const std::string first = sim.readLine();
        EXPECT_NE(first.find(arguments[0] + " '" + arguments[1] + "': a whole number"), std::string::npos) << first;
        if (first.rfind("device ", 0) == 0) continue;  // it started; the destructor ends it
        EXPECT_EQ(sim.waitForExit(), 2);
    }
    for (const auto &arguments : {std::vector<std::string>{"--seed", "4294967295"}, {"--baud", "1200"}}) {
        SimChild sim({"--no-pace", arguments[0], arguments[1]});
        const auto lines = sim.readUntil("ready");
        EXPECT_TRUE(!lines.empty() && lines.back().rfind("ready", 0) == 0) << arguments[0];
    }
}

// At start the simulator removes what a killed run left of its state writes
// (STATE.tmp<pid>, holding every key): its own regular files of that state file
// whose writer is gone, nothing else, and never through a link.
TEST_F(SimProgram, StaleStateTempFilesAreRemovedAtStart) {
    const fs::path state = scratch_.path() / "pad.state";
    const fs::path elsewhere = scratch_.path() / "elsewhere";
    std::ofstream(elsewhere) << "not the simulator's";
    struct Entry {
        std::string name;
        enum { File, Link, Folder, OthersFile } kind;
        bool removed;
    };
    std::vector<Entry> entries = {
        {"pad.state.tmp99999999", Entry::File, true},                           // its writer is gone
        {"pad.state.tmp" + std::to_string(getpid()), Entry::File, false},      // its writer runs
        {"pad.state.tmp99999998", Entry::Link, false},                          // a link, not the simulator's
        {"pad.state.tmp99999997", Entry::Folder, false},
        {"pad.state.tmp", Entry::File, false},
        {"pad.state.tmp9x", Entry::File, false},
        {"pad.state.new99999999", Entry::File, false},
        {"other.state.tmp99999999", Entry::File, false},
    };
    // Only root can give a file to another user.
    if (geteuid() == 0) entries.push_back({"pad.state.tmp99999996", Entry::OthersFile, false});
    for (const auto &e : entries) {
        const fs::path path = scratch_.path() / e.name;
        if (e.kind == Entry::File || e.kind == Entry::OthersFile)
            std::ofstream(path) << "master 0 0123456789ABCDEFFEDCBA9876543210\n";
        if (e.kind == Entry::OthersFile) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        if (e.kind == Entry::Link) fs::create_symlink(elsewhere, path);
        if (e.kind == Entry::Folder) fs::create_directory(path);
    }

    SimChild sim({"--no-pace", "--state", state.string()});
    ASSERT_FALSE(sim.readUntil("ready").empty());
    for (const auto &e : entries)
        EXPECT_EQ(!fs::exists(fs::symlink_status(scratch_.path() / e.name)), e.removed) << e.name;
    std::ifstream kept(elsewhere);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "not the simulator's");
}

// The temporary file of a state write is created afresh, never through a link
// planted at its name: the keys go to the state file and nowhere else.
TEST_F(SimProgram, StateWriteFollowsNoLinkAtTheTemporaryName) {
    const fs::path state = scratch_.path() / "pad.state";
    const fs::path elsewhere = scratch_.path() / "elsewhere";
    std::ofstream(elsewhere) << "";
    SimChild sim({"--port", std::to_string(kProgramPort), "--no-pace", "--state", state.string()});
    ASSERT_FALSE(sim.readUntil("ready").empty());
    const fs::path temp = scratch_.path() / ("pad.state.tmp" + std::to_string(sim.pid()));
    fs::create_symlink(elsewhere, temp);

    ASSERT_EQ(QX_EPP_OpenCom(kProgramPort, 9600), QX_EPP_OK);
    char check[9] = {};
    ASSERT_EQ(QX_EPP_PinLoadMasterKey(2, 4, "0123456789ABCDEFFEDCBA9876543210", check), QX_EPP_OK);
    QX_EPP_CloseCom();
    EXPECT_EQ(sim.say("quit"), "ok bye");
    EXPECT_EQ(sim.waitForExit(), 0);

    EXPECT_EQ(fs::file_size(elsewhere), 0u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(state)));
    struct stat info {};
    ASSERT_EQ(stat(state.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream file(state);
    EXPECT_NE(std::string((std::istreambuf_iterator<char>(file)), {}).find("master 4 0123456789ABCDEF"),
              std::string::npos);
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
    SimChild sim({"--port", std::to_string(kProgramPort), "--gui"});
    for (const auto &[name, value] : saved) setenv(name.c_str(), value.c_str(), 1);

    const std::string message = "--gui needs a display";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string output;
    while (output.find(message) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        output += sim.readLine(std::chrono::seconds(1)) + "\n";
    }
    ASSERT_NE(output.find(message), std::string::npos) << output;
    EXPECT_EQ(sim.waitForExit(), 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_.path() / "run" / "qx_epp" / ("COM" + std::to_string(kProgramPort)))));
}
#endif

TEST_F(SimProgram, DamagedStateFileStopsTheStart) {
    const fs::path state = scratch_.path() / "bad.state";
    std::ofstream(state) << "not a state file\n";
    SimChild sim({"--no-pace", "--state", state.string()});
    EXPECT_EQ(sim.waitForExit(), 1);
}

}  // namespace
