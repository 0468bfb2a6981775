// SPDX-License-Identifier: Apache-2.0
// What the command handlers share: the pad's cached state and the options
// that change how commands behave. Set up once by main before serving.
#pragma once

#include <chrono>

#include "device_state.h"

namespace xfs4iot {

struct Runtime {
    DeviceState *state = nullptr;
    bool allowClearKeys = false;  // clear key imports from any address, not only loopback
    // After a PIN entry that ended without its terminator, plain-text mode
    // opens only once the keypad has been quiet this long.
    std::chrono::milliseconds keypadGuard{3000};
};

Runtime &TheRuntime();

inline DeviceState &State() { return *TheRuntime().state; }

}  // namespace xfs4iot
