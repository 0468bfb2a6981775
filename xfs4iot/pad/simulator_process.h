// SPDX-License-Identifier: Apache-2.0
// `--sim`: the pad simulator started beside the service on a pty of its own.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

namespace xfs4iot {

class SimulatorProcess {
public:
    // Starts qx-epp-sim for `port`, keeping its pad in `stateFile` and taking
    // control commands (key presses) on `controlSocket`; throws when it does not come up.
    SimulatorProcess(int port, int baud, const std::string &stateFile, const std::string &controlSocket);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // The pad's line pulled: the simulator ends and its port goes away.
    void stop();
    // The line back: a simulator again, with the same pad (its keys are in the state file).
    void start();
    bool running() const { return pid_ > 0; }

private:
    // Waits for one ended simulator; `done` is set once it is gone.
    struct Reaper {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap(pid_t pid);

    std::vector<std::string> args_;
    std::vector<Reaper> reapers_;
    pid_t pid_ = -1;
    int control_ = -1;  // its stdin
    int output_ = -1;   // its stdout
};

}  // namespace xfs4iot
