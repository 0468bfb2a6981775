// The qx-epp-sim program as a user runs it: --port makes the library's port reach
// it with no set-up, stdin drives the keys, --state keeps the keys owner-only.
#include "QX_EPP_API.h"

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

fs::path ProgramPath() { return fs::read_symlink("/proc/self/exe").parent_path() / "qx-epp-sim"; }

// The simulator as a child process, with its stdin and stdout in our hands.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string> &arguments) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[1]);
            close(out[0]);
            std::vector<std::string> args{ProgramPath().string()};
            args.insert(args.end(), arguments.begin(), arguments.end());
            std::vector<char *> argv;
            for (auto &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        close(toChild_);
        close(fromChild_);
    }
    void say(const std::string &line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(toChild_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The next line the program prints, or "" at the deadline.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fromChild_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[256];
            const ssize_t got = read(fromChild_, chunk, sizeof chunk);
            if (got <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Lines up to and including the one that starts with `prefix`.
    std::vector<std::string> readUntil(const std::string &prefix) {
        std::vector<std::string> lines;
        for (std::string line; !(line = readLine()).empty();) {
            lines.push_back(line);
            if (line.rfind(prefix, 0) == 0) break;
        }
        return lines;
    }
    void closeInput() {
        close(toChild_);
        toChild_ = -1;
    }
    int waitForExit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
    std::string buffer_;
};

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
        SimProcess sim({"--port", std::to_string(kPort), "--no-pace", "--state", state.string()});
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
        sim.say("key 8");
        EXPECT_EQ(sim.readLine(), "ok 1 key");
        ASSERT_EQ(QX_EPP_PinReportPressed(key, 5000), 0);
        EXPECT_EQ(key[0], '8');

        char check[9] = {};
        ASSERT_EQ(QX_EPP_PinLoadMasterKey(2, 4, "0123456789ABCDEFFEDCBA9876543210", check), 0);
        QX_EPP_CloseCom();
        sim.say("quit");
        EXPECT_EQ(sim.readLine(), "ok bye");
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
    SimProcess again({"--port", std::to_string(kPort), "--no-pace", "--state", state.string()});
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
    SimProcess sim({"--no-pace", "--control", socketPath.string()});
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

TEST_F(SimProgram, DamagedStateFileStopsTheStart) {
    const fs::path state = folder_ / "bad.state";
    std::ofstream(state) << "not a state file\n";
    SimProcess sim({"--no-pace", "--state", state.string()});
    EXPECT_EQ(sim.waitForExit(), 1);
}

}  // namespace
