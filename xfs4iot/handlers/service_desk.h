// SPDX-License-Identifier: Apache-2.0
// The desk the network side hands its accepted commands to: it finds each
// command's row in the table, answers those that are answered at once, and
// queues the others for the worker and its pad.
#pragma once

#include "handlers/shared.h"
#include "pad/worker.h"
#include "protocol/command_desk.h"

namespace xfs4iot {

class ServiceDesk final : public CommandDesk {
public:
    ServiceDesk(Worker &worker, DeviceState &state, HandlerOptions options);

    const CommandSpec *find(ServiceKind kind, std::string_view name) const override;
    void start(const std::shared_ptr<Job> &job) override;
    void stop(const std::function<bool(const Job &)> &pick, StopReason reason) override;
    void clientGone(const Peer *peer) override;

private:
    Worker &worker_;
    KeyCeremonies ceremonies_;
    Shared shared_;
};

}  // namespace xfs4iot
