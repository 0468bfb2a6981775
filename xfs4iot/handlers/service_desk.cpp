// SPDX-License-Identifier: Apache-2.0
#include "handlers/service_desk.h"

#include "handlers/command_table.h"

namespace xfs4iot {

// The members are built in their declared order, worker_, ceremonies_, shared_. So ceremonyTimeout
// is read before options is moved away, and shared_ refers to a ceremonies_ that already exists.
ServiceDesk::ServiceDesk(Worker &worker, DeviceState &state, HandlerOptions options)
    : worker_(worker), ceremonies_(options.ceremonyTimeout), shared_{state, *this, ceremonies_, std::move(options)} {}

const CommandSpec *ServiceDesk::find(ServiceKind kind, std::string_view name) const {
    const auto &table = Commands(kind);
    const auto found = table.find(name);
    return found == table.end() ? nullptr : &found->second.spec;
}

// The row is used without a test for the table's end, so the name must be one that find() knows
// for this service.
void ServiceDesk::start(const std::shared_ptr<Job> &job) {
    const CommandRow &row = Commands(job->service().kind).find(job->name())->second;
    // A row with atOnce set goes past both the online check and the queue, so it is answered even
    // with the pad offline.
    if (row.atOnce) {
        return job->run([this, handler = row.atOnce](CommandContext &context) { return handler(context, shared_); });
    }
    if (!shared_.state.online()) {
        return job->finish(Fail("deviceNotReady", std::string("the pad is ") + DeviceWord(shared_.state.device())));
    }
    worker_.submit(job, [this, handler = row.queued](CommandContext &context, Pad &pad) {
        return handler(context, shared_, pad);
    });
}

void ServiceDesk::stop(const std::function<bool(const Job &)> &pick, StopReason reason) {
    worker_.stopCommands(pick, reason);
}

void ServiceDesk::clientGone(const Peer *peer) {
    worker_.clientGone(peer);
    ceremonies_.connectionClosed(peer);
}

}  // namespace xfs4iot
