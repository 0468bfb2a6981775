// SPDX-License-Identifier: Apache-2.0
// The table of the commands each kind of service implements: the one way a
// command reaches its handler. A row's handler is answered at once, on the
// network thread from cached state, or queued for the worker, which alone
// hands it the pad. The versions come from protocol/message_versions.h.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "handlers/shared.h"

namespace xfs4iot {

class Pad;

using AtOnceHandler = Outcome (*)(CommandContext &, Shared &);
using QueuedHandler = Outcome (*)(CommandContext &, Shared &, Pad &);

struct CommandRow {
    CommandSpec spec;
    AtOnceHandler atOnce = nullptr;
    QueuedHandler queued = nullptr;
};

// The rows of one kind of service, by full name.
using CommandTable = std::map<std::string, CommandRow, std::less<>>;

const CommandTable &Commands(ServiceKind kind);

// The interfaces array of Capabilities: exactly the commands and events implemented.
Json InterfaceCapabilities(ServiceKind kind, int maximumRequests);

}  // namespace xfs4iot
