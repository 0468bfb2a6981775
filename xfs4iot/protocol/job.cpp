// SPDX-License-Identifier: Apache-2.0
#include "protocol/job.h"

#include <cstdio>
#include <utility>

#include "protocol/client_text.h"
#include "protocol/error_codes.h"
#include "protocol/message_versions.h"

namespace xfs4iot {

namespace {

// Built on first use with the stderr line as its default, and handed out by reference so
// WatchCompletions can replace it in place. No lock guards it, hence the setting before serving.
std::function<void(const CompletionNote &)> &CompletionWatcher() {
    static std::function<void(const CompletionNote &)> watcher = LogCompletionLine;
    return watcher;
}

}  // namespace

void WatchCompletions(std::function<void(const CompletionNote &)> watcher) { CompletionWatcher() = std::move(watcher); }

void NoteCompletion(const CompletionNote &note) { CompletionWatcher()(note); }

// One line per command: its name and id, never its data.
void LogCompletionLine(const CompletionNote &note) {
    std::fprintf(stderr, "%s %lld %.*s\n", Loggable(note.command).c_str(), static_cast<long long>(note.requestId),
                 static_cast<int>(note.code.size()), note.code.data());
}

// The peer is held weakly because its in-flight map holds the job, and two strong references would
// keep both alive. `service` and `spec` are kept by reference and must outlive the job. A timeout
// of 0 or less means no deadline.
Job::Job(std::shared_ptr<Peer> peer, const ServiceInfo &service, const CommandSpec &spec, IncomingCommand command)
    : peer_(peer), peerId_(peer.get()), service_(service), spec_(spec), command_(std::move(command)),
      loopback_(peer->loopback()), received_(std::chrono::steady_clock::now()),
      deadline_(command_.timeoutMs > 0 ? received_ + std::chrono::milliseconds(command_.timeoutMs)
                                       : std::chrono::steady_clock::time_point::max()) {}

StopReason Job::stopReason() const {
    // A recorded stop wins over the clock; a timeout is worked out on each call and not stored
    // here.
    const StopReason reason = stop_.load();
    if (reason != StopReason::None) return reason;
    // The clock runs from receipt, so time in the queue counts.
    return std::chrono::steady_clock::now() >= deadline_ ? StopReason::TimedOut : StopReason::None;
}

void Job::event(const std::string &name, Json payload) {
    if (finished()) return;
    const std::string_view version = VersionOfEvent(name);
    if (version.empty()) throw std::logic_error(name + " is no event of this service");
    if (auto peer = peer_.lock()) peer->send(Event(name, command_.requestId, std::string(version), std::move(payload)));
}

std::string Job::serviceRoot() const {
    auto peer = peer_.lock();
    return peer ? peer->serviceRoot() : std::string();
}

std::vector<std::shared_ptr<Job>> Job::connectionCommands() const {
    std::vector<std::shared_ptr<Job>> commands;
    if (auto peer = peer_.lock()) {
        // Copied out, as completing a job releases it from the peer and could upset a walk over
        // the map itself.
        for (const auto &[id, job] : peer->inFlight()) commands.push_back(job);
    }
    return commands;
}

void Job::stop(StopReason reason) {
    StopReason none = StopReason::None;
    // Only the first reason sticks: the exchange fails once `stop_` holds one.
    stop_.compare_exchange_strong(none, reason);
}

void Job::finish(Outcome outcome) {
    if (finished_.exchange(true)) return;
    // Taken from the handler's own outcome before the steps below can replace it.
    pinEffect_ = outcome.pinEffect;
    outcome = WithinErrorList(command_.name, std::move(outcome));
    // What the command carried (a key, data) is not kept past its completion;
    // the heap wipes the memory as it is given back.
    command_.payload = Json();
    // A command that stopped short reports why; one that got to its end reports that.
    if (!outcome.ok()) {
        if (const StopReason reason = stopReason(); reason != StopReason::None) outcome = Stopped(reason);
    }
    const auto peer = peer_.lock();
    // Comes before the send, which moves the payload out; the note only points at it. With the
    // client gone, the note still goes out, with a null peer.
    NoteCompletion({command_.name, true, command_.requestId, outcome.code, std::chrono::steady_clock::now() - received_,
                    &outcome.payload, peer.get()});
    if (peer) {
        peer->send(Completion(command_.name, command_.requestId, spec_.completionVersion, outcome.code,
                              std::move(outcome.payload), outcome.description));
        // May drop the peer's reference to this job, so the caller must hold its own: the next
        // line still uses members.
        peer->release(command_.requestId);
    }
    if (afterCompletion_) std::exchange(afterCompletion_, nullptr)();
}

void Job::run(const Handler &handler) {
    // The handler is skipped, and the code given here is a filler: finish sees a failure with a
    // stop reason and reports that reason instead.
    if (stopReason() != StopReason::None) return finish(Fail("canceled"));
    Outcome outcome;
    try {
        outcome = handler(*this);
    } catch (const BadPayload &error) {
        outcome = Fail("invalidData", error.what());
    } catch (const std::exception &error) {
        outcome = Fail("internalError", error.what());
    }
    finish(std::move(outcome));
}

}  // namespace xfs4iot
