// SPDX-License-Identifier: Apache-2.0
// An accepted command on its way to its one completion.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "protocol/command.h"

namespace xfs4iot {

// The connection a command came on, as the worker may use it from its thread.
class Peer {
public:
    using InFlight = std::map<std::int64_t, std::shared_ptr<Job>>;

    virtual ~Peer() = default;
    virtual void send(const Json &message) = 0;
    virtual void release(std::int64_t requestId) = 0;  // the command has completed
    virtual bool loopback() const = 0;
    // ws[s]://host:port/xfs4iot/v1.0 as this client can reach the services.
    virtual std::string serviceRoot() const = 0;
    // Its commands still waiting for their completion, by request id (network thread only).
    virtual const InFlight &inFlight() const = 0;
    // For the journal: the client's end as ADDRESS:PORT, and the user owning its socket on this machine.
    virtual std::string_view connectionName() const { return {}; }
    virtual std::optional<unsigned> user() const { return std::nullopt; }
    // The client has closed the connection (any thread).
    virtual bool left() const { return false; }
};

// What the log and the figures learn of a completion: its data never, but
// the completion's payload, to tell how a PIN entry ended.
struct CompletionNote {
    std::string_view command;  // as the client named it
    bool inTable = false;      // a command of the command table, not a name the client made up
    std::int64_t requestId = 0;
    std::string_view code;
    std::chrono::steady_clock::duration took{};  // from its acknowledge
    const Json *payload = nullptr;
    const Peer *peer = nullptr;
};

// Receives every completion, on the thread that completes it; set once before
// serving. Until then each completion is the service's line on stderr.
void WatchCompletions(std::function<void(const CompletionNote &)> watcher);
void NoteCompletion(const CompletionNote &note);
// The service's line for a completion: its name, id and code.
void LogCompletionLine(const CompletionNote &note);

// What carries a command out: the handler of its row in the command table.
using Handler = std::function<Outcome(CommandContext &)>;

class Job final : public CommandContext {
public:
    Job(std::shared_ptr<Peer> peer, const ServiceInfo &service, const CommandSpec &spec, IncomingCommand command);

    const Json &payload() const override { return command_.payload; }
    const ServiceInfo &service() const override { return service_; }
    bool fromLoopback() const override { return loopback_; }
    std::string serviceRoot() const override;
    StopReason stopReason() const override;
    void event(const std::string &name, Json payload) override;
    bool mayReadPin() const override { return mayReadPin_; }
    std::vector<std::shared_ptr<Job>> connectionCommands() const override;
    void afterCompletion(std::function<void()> then) override { afterCompletion_ = std::move(then); }

    const CommandSpec &spec() const { return spec_; }
    const std::string &name() const { return command_.name; }
    std::int64_t requestId() const { return command_.requestId; }
    const Peer *peer() const override { return peerId_; }
    std::chrono::steady_clock::time_point receivedAt() const { return received_; }

    // Asks the command to stop; a queued one is then completed by whoever took it off the queue.
    void stop(StopReason reason);
    // Sends the completion, once: later calls do nothing. A failure after a stop reports the stop.
    void finish(Outcome outcome);
    bool finished() const { return finished_.load(); }
    // Runs the handler, unless the command was stopped first, and completes it.
    void run(const Handler &handler);
    // Set by the worker before run: see CommandContext::mayReadPin.
    void allowPinRead(bool allowed) { mayReadPin_ = allowed; }
    // After run: what the command did to the PIN the pad holds.
    PinEffect pinEffect() const { return pinEffect_; }

private:
    std::weak_ptr<Peer> peer_;
    const Peer *peerId_;
    const ServiceInfo &service_;
    const CommandSpec &spec_;
    IncomingCommand command_;
    bool loopback_;
    std::chrono::steady_clock::time_point received_;
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<StopReason> stop_{StopReason::None};
    std::atomic<bool> finished_{false};
    PinEffect pinEffect_ = PinEffect::None;
    bool mayReadPin_ = false;
    std::function<void()> afterCompletion_;
};

}  // namespace xfs4iot
