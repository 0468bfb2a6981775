// SPDX-License-Identifier: Apache-2.0
// The one thread that owns the pad: every library call that talks to it is
// made here, through the Pad, for the commands of every service in one queue,
// in turn.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "pad/device_state.h"
#include "pad/pad.h"
#include "protocol/job.h"

namespace xfs4iot {

// What a queued command does with the pad once its turn comes.
using PadWork = std::function<Outcome(CommandContext &, Pad &)>;

class Worker {
    using Clock = std::chrono::steady_clock;

public:
    Worker(PadLine line, DeviceState &state);
    ~Worker();

    void start();
    void stop();

    void submit(std::shared_ptr<Job> job, PadWork work);
    // Completes the queued commands `pick` chooses as stopped for `reason`,
    // and asks the running one to stop if it is chosen.
    void stopCommands(const std::function<bool(const Job &)> &pick, StopReason reason);
    // The connection has closed: a PIN it entered is dropped from the pad
    // before the next command, so no other client can read its block.
    void clientGone(const Peer *peer);
    // The watchdog's question, from the io thread: an idle worker wakes and
    // turns; a busy one turns when its command lets it.
    void askAlive();
    // Commands waiting for their turn (any thread).
    std::size_t queueLength();

private:
    struct Queued {
        std::shared_ptr<Job> job;
        PadWork work;
    };
    using Queue = std::deque<Queued>;

    void loop();
    std::optional<Queued> next();
    Queue::iterator firstRunnable();
    bool waitsForPin(const Job &job) const;
    void runCommand(Queued &command);
    bool mayReadPin(const Job &job);
    void settlePin(const Job &job);
    void dropOrphanedPin();
    bool connect();
    void forgetPinFromBefore();
    void checkLine();
    void probeWhenIdle();
    // The library's hooks, on this thread: a call waits for the pad; a line of its trace (a frame out or in).
    void cutLineOfStoppedCommand();
    void noteWireLine(std::string_view line);
    // A frame that went out and saw no answer by the end of its call timed out.
    void settleExchange();
    void noteEntryStarted();

    Pad pad_;
    DeviceState &state_;
    std::mutex mutex_;
    std::condition_variable wake_;
    Queue queue_;
    std::shared_ptr<Job> running_;
    // The connection whose entered PIN the pad holds for its GetPinBlock; null
    // when none. It may outlive the PIN (a later entry, a reset) with no harm:
    // the pad then answers that it has none.
    const Peer *pinOwner_ = nullptr;
    bool pinOrphaned_ = false;        // its owner closed: the pad is still to forget the PIN
    bool runningClientGone_ = false;  // the running command's connection closed while it ran
    bool stopping_ = false;
    bool askedAlive_ = false;
    std::thread thread_;
    std::chrono::milliseconds backoff_;
    Clock::time_point nextAttempt_;
    Clock::time_point lastExchange_;
    // Touched on this thread only, by the worker and the library's hooks.
    const Job *current_ = nullptr;               // the command that runs
    std::optional<Clock::time_point> stopSeen_;  // when the hooks first saw it asked to stop
    Clock::time_point lastWireLine_;             // the line's last sign of life: a frame sent or received
    bool lineCut_ = false;                       // its port was closed under it: the pad did not answer
    bool awaitingAnswer_ = false;                // a frame went out, and nothing came back yet
    bool entryTimed_ = false;                    // the running command's PIN entry start is counted
    bool openedBefore_ = false;                  // the line was open once: opening it again is a re-open
};

}  // namespace xfs4iot
