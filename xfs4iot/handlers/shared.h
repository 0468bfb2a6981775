// SPDX-License-Identifier: Apache-2.0
// What every handler may use besides its command (and, in the queue, the
// pad): the pad's cached state and the options that change how commands
// behave. Set up once by main before serving.
#pragma once

#include <chrono>
#include <string>

#include "handlers/key_ceremonies.h"
#include "pad/device_state.h"
#include "protocol/command_desk.h"

namespace xfs4iot {

struct HandlerOptions {
    bool allowClearKeys = false;  // clear key imports from any address, not only loopback
    std::string killAt;           // for tests only (--kill-at): a step of a key change, or empty
    // After a PIN entry that ended without its terminator, plain-text mode
    // opens only once the keypad has been quiet this long.
    std::chrono::milliseconds keypadGuard{3000};
    // A key ceremony with no component for this long is abandoned.
    std::chrono::seconds ceremonyTimeout{300};
};

// The steps of the key changes where a test may have the service die as
// under kill -9: the change written down, the pad told, the outcome written.
inline constexpr const char *kKillPoints[] = {
    "import-intent", "import-loaded",      "import-checked",    "import-done",        "delete-intent",
    "delete-overwritten", "delete-done", "initialize-intent", "initialize-cleared", "initialize-done"};

struct Shared {
    DeviceState &state;
    CommandDesk &desk;  // the commands of every connection, for Cancel
    KeyCeremonies &ceremonies;  // the keys being built from components
    const HandlerOptions options;
};

}  // namespace xfs4iot
