// SPDX-License-Identifier: Apache-2.0
// The qx-epp-sim program as a child process: its control commands go to its
// stdin, and everything it prints (stdout and stderr) is kept for the test.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qxtest {

inline std::filesystem::path SimProgramPath() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qx-epp-sim";
}

class SimChild {
public:
    explicit SimChild(const std::vector<std::string> &arguments) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
            close(in[1]);
            close(out[0]);
            std::vector<std::string> args{SimProgramPath().string()};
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
    ~SimChild() {
        stop();
        close(toChild_);
        close(fromChild_);
    }
    SimChild(const SimChild &) = delete;
    SimChild &operator=(const SimChild &) = delete;

    // Sends a control command and returns the program's answer line.
    std::string say(const std::string &command) {
        const std::string text = command + "\n";
        if (write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
        return readLine();
    }
    // The next line the program prints, or "" at the deadline.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto end = pending_.find('\n', consumed_); end != std::string::npos) {
                std::string line = pending_.substr(consumed_, end - consumed_);
                consumed_ = end + 1;
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fromChild_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            if (!readMore()) return {};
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
    pid_t pid() const { return pid_; }
    // Stops (SIGSTOP) or resumes (SIGCONT) the pad, or sends it another signal.
    void signal(int number) { kill(pid_, number); }
    // Closes the program's stdin, as when it is started in the background.
    void closeInput() {
        close(toChild_);
        toChild_ = -1;
    }
    // Waits for the program to end by itself: its exit status, or -1.
    int waitForExit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Ends the program and returns everything it ever printed.
    std::string stopAndCollectOutput() {
        stop();
        while (readMore()) {
        }
        return pending_;
    }

private:
    bool readMore() {
        char chunk[512];
        const ssize_t got = read(fromChild_, chunk, sizeof chunk);
        if (got <= 0) return false;
        pending_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
    std::string pending_;  // all output so far; lines before consumed_ were handed out
    std::size_t consumed_ = 0;
};

// A folder of one test's own, made afresh: the library's settings file
// (QX_EPP_CONFIG names qx_epp.ini in it) and a private run folder
// (XDG_RUNTIME_DIR), where the simulator links its ports. Removed with the
// test unless kept for a look after a failure.
class TestFolder {
public:
    explicit TestFolder(const std::string &name)
        : path_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
        namespace fs = std::filesystem;
        fs::remove_all(path_);
        fs::create_directories(path_ / "run");
        fs::permissions(path_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        setenv("QX_EPP_CONFIG", settingsFile().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (path_ / "run").c_str(), 1);
    }
    ~TestFolder() {
        unsetenv("QX_EPP_CONFIG");
        unsetenv("XDG_RUNTIME_DIR");
        if (!keep_) std::filesystem::remove_all(path_);
    }
    TestFolder(const TestFolder &) = delete;
    TestFolder &operator=(const TestFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path settingsFile() const { return path_ / "qx_epp.ini"; }
    void keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace qxtest
