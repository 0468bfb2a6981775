// SPDX-License-Identifier: Apache-2.0
// `--sim`: the pad simulator started beside the service on a pty of its own.
#pragma once

#include <string>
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

private:
    pid_t pid_ = -1;
    int control_ = -1;  // its stdin
    int output_ = -1;   // its stdout
};

}  // namespace xfs4iot
