// SPDX-License-Identifier: Apache-2.0
// Where the network side hands in the commands it has accepted, and hears no
// more of them than their completions: the command table and the queue for
// the pad behind it. The network side knows the desk, never the pad.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "protocol/job.h"

namespace xfs4iot {

class CommandDesk {
public:
    virtual ~CommandDesk() = default;
    // The command `name` of a service of this kind, or null when it has none.
    virtual const CommandSpec *find(ServiceKind kind, std::string_view name) const = 0;
    // Carries out an accepted command: at once on the caller's thread, or in
    // the queue for the pad. Either way it completes.
    virtual void start(const std::shared_ptr<Job> &job) = 0;
    // Completes the queued commands `pick` chooses as stopped for `reason`,
    // and asks a running one it chooses to stop.
    virtual void stop(const std::function<bool(const Job &)> &pick, StopReason reason) = 0;
    // The connection has closed: a PIN it entered is dropped from the pad
    // before the next command, so no other client can read its block.
    virtual void clientGone(const Peer *peer) = 0;
};

}  // namespace xfs4iot
