// SPDX-License-Identifier: Apache-2.0
// What the command handlers share: the pad's cached state and the options
// that change how commands behave. Set up once by main before serving.
#pragma once

#include <string>
#include <chrono>

#include "device_state.h"

namespace xfs4iot {

struct Runtime {
    DeviceState *state = nullptr;
    bool allowClearKeys = false;  // clear key imports from any address, not only loopback
    std::string killAt;           // for tests only (--kill-at): a step of a key change, or empty
    // After a PIN entry that ended without its terminator, plain-text mode
    // opens only once the keypad has been quiet this long.
    std::chrono::milliseconds keypadGuard{3000};
};

Runtime &TheRuntime();

inline DeviceState &State() { return *TheRuntime().state; }

// The steps of the key changes where a test may have the service die as
// under kill -9: the change written down, the pad told, the outcome written.
inline constexpr const char *kKillPoints[] = {
    "import-intent", "import-loaded",      "import-checked",    "import-done",        "delete-intent",
    "delete-overwritten", "delete-done", "initialize-intent", "initialize-cleared", "initialize-done"};

// Dies at once by SIGKILL when the step is the one --kill-at named.
void KillPoint(const char *step);

}  // namespace xfs4iot
