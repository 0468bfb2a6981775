// SPDX-License-Identifier: Apache-2.0
// qx-epp run from a command line, as a user types it: `sh -c` reads the line
// (so quoting, redirection and `$(...)` work as in a shell), the tool is found
// on PATH beside the test program, stdout and stderr are kept apart.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace qxtest {

struct ToolRun {
    int exitStatus = -1;  // the tool's exit status, or -1 when it did not end by itself in time
    std::string out, err;
};

class ToolProcess {
public:
    // Starts the command line; `input` goes to its stdin, which is then closed.
    explicit ToolProcess(const std::string &commandLine, const std::string &input = "") {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            const std::string path = ProgramFolder().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
            setenv("PATH", path.c_str(), 1);
            // exec: the tool takes the shell's place and gets the signals a test sends.
            execl("/bin/sh", "sh", "-c", ("exec " + commandLine).c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
            throw std::runtime_error("stdin");
        }
        close(in[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~ToolProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }
    ToolProcess(const ToolProcess &) = delete;
    ToolProcess &operator=(const ToolProcess &) = delete;

    static std::filesystem::path ProgramFolder() {
        return std::filesystem::read_symlink("/proc/self/exe").parent_path();
    }

    void signal(int number) { kill(pid_, number); }

    // Reads until stdout holds `text` or the deadline passes; true when it does.
    bool waitForOutput(const std::string &text, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (run_.out.find(text) == std::string::npos) {
            if (!readSome(deadline)) return false;
        }
        return true;
    }

    // Everything the tool printed, once it ends (killed after the deadline).
    ToolRun finish(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (readSome(deadline)) {
        }
        if (std::chrono::steady_clock::now() >= deadline) kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        run_.exitStatus = WIFEXITED(status) && std::chrono::steady_clock::now() < deadline ? WEXITSTATUS(status) : -1;
        return run_;
    }

private:
    // One read from whichever pipe has data; false at the end of both or at the deadline.
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const nfds_t open = (out_ >= 0) + (err_ >= 0);
        if (open == 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            int &fd = i == 0 ? out_ : err_;
            if (got <= 0) {
                close(fd);
                fd = -1;
            } else {
                (i == 0 ? run_.out : run_.err).append(chunk, static_cast<std::size_t>(got));
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    ToolRun run_;
};

// Runs a command line to its end.
inline ToolRun RunTool(const std::string &commandLine, const std::string &input = "") {
    return ToolProcess(commandLine, input).finish();
}

}  // namespace qxtest
