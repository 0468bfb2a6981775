// SPDX-License-Identifier: Apache-2.0
#include "pad/simulator_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace xfs4iot {
namespace {

// The simulator beside our own binary, else the one on PATH.
std::string SimulatorPath() {
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        const auto beside = std::filesystem::path(std::string(self, static_cast<size_t>(length))).parent_path() / "qx-epp-sim";
        if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    return "qx-epp-sim";
}

// A simulator that has not ended this long after SIGTERM is killed.
constexpr auto kGraceAfterTerm = std::chrono::seconds(5);
constexpr auto kReapPoll = std::chrono::milliseconds(20);

// Waits for a simulator that was sent SIGTERM; kills one still there after the grace.
void EndAndWait(pid_t pid) {
    const auto killAt = std::chrono::steady_clock::now() + kGraceAfterTerm;
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() < killAt) {
            std::this_thread::sleep_for(kReapPoll);
            continue;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return;
    }
}

}  // namespace

SimulatorProcess::SimulatorProcess(int port, int baud, const std::string &stateFile, const std::string &controlSocket)
    : args_{SimulatorPath(), "--port", std::to_string(port), "--baud", std::to_string(baud), "--no-pace",
            "--state", stateFile, "--control", controlSocket} {
    start();
}

SimulatorProcess::~SimulatorProcess() {
    stop();
    for (auto &reaper : reapers_) reaper.thread.join();
}

void SimulatorProcess::start() {
    if (running()) return;
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the simulator");
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error("no pipe for the simulator");
    }
    std::vector<const char *> argv;
    for (const auto &arg : args_) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::execvp(argv[0], const_cast<char *const *>(argv.data()));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    control_ = input[1];
    output_ = output[0];  // kept open: what it says later must not kill it
    if (pid_ < 0) {
        stop();
        throw std::runtime_error("the simulator cannot be started");
    }
    // It says "ready" once its port is linked.
    std::string said;
    char c;
    while (::read(output_, &c, 1) == 1) {
        said += c;
        if (said.find("ready") != std::string::npos) return;
    }
    stop();
    throw std::runtime_error("the simulator " + args_.front() + " did not start");
}

void SimulatorProcess::stop() {
    if (control_ >= 0) ::close(control_);
    if (output_ >= 0) ::close(output_);
    control_ = output_ = -1;
    if (pid_ > 0) {
        // A stopped (frozen) simulator takes the SIGTERM only once it runs again.
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT);
        reap(pid_);
    }
    pid_ = -1;
}

void SimulatorProcess::reap(pid_t pid) {
    std::erase_if(reapers_, [](Reaper &reaper) {
        if (!reaper.done->load()) return false;
        reaper.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    reapers_.push_back({std::thread([pid, done] {
                            EndAndWait(pid);
                            done->store(true);
                        }),
                        done});
}

}  // namespace xfs4iot
