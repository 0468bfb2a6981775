// SPDX-License-Identifier: Apache-2.0
#include "pad/worker.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "metrics/figures.h"
#include "pad/heartbeat.h"
#include "pad/key_changes.h"

namespace xfs4iot {
namespace {

constexpr std::chrono::milliseconds kFirstBackoff{500};
constexpr std::chrono::milliseconds kLongestBackoff{8000};
// Once a command must stop (Cancel, time-out, its client gone), the pad must
// go on answering: this long without a frame on the line and its port is
// closed under the waiting call, so the command ends at once instead of
// waiting out the library's reply time-outs of 3 s and more.
constexpr std::chrono::milliseconds kStopGrace{300};

}  // namespace

Worker::Worker(PadLine line, DeviceState &state) : pad_(line), state_(state), backoff_(kFirstBackoff) {
    state_.setLibraryVersion(pad_.libraryVersion());
}

Worker::~Worker() { stop(); }

void Worker::start() { thread_ = std::thread([this] { loop(); }); }

void Worker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (running_) running_->stop(StopReason::Canceled);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Worker::submit(std::shared_ptr<Job> job, PadWork work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(job), std::move(work)});
    }
    wake_.notify_all();
}

void Worker::stopCommands(const std::function<bool(const Job &)> &pick, StopReason reason) {
    std::vector<std::shared_ptr<Job>> taken;
    {
        std::lock_guard lock(mutex_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (pick(*it->job)) {
                it->job->stop(reason);
                taken.push_back(std::move(it->job));
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        if (running_ && pick(*running_)) running_->stop(reason);
    }
    for (auto &job : taken) job->finish(Stopped(reason));
}

void Worker::clientGone(const Peer *peer) {
    {
        std::lock_guard lock(mutex_);
        if (running_ && running_->peer() == peer) runningClientGone_ = true;
        if (pinOwner_ != peer) return;
        pinOwner_ = nullptr;
        pinOrphaned_ = true;
    }
    wake_.notify_all();
}

std::size_t Worker::queueLength() {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void Worker::askAlive() {
    {
        std::lock_guard lock(mutex_);
        askedAlive_ = true;
    }
    wake_.notify_all();
}

// The next command, or none when it is time to look at the line instead (or
// to turn for the watchdog: the loop comes back here at once).
std::optional<Worker::Queued> Worker::next() {
    std::unique_lock lock(mutex_);
    running_.reset();
    runningClientGone_ = false;
    askedAlive_ = false;
    WorkerTurned();
    const auto until = state_.online() ? lastExchange_ + kLineProbe : nextAttempt_;
    wake_.wait_until(lock, until, [this] {
        return stopping_ || firstRunnable() != queue_.end() || (pinOrphaned_ && state_.online()) || askedAlive_;
    });
    const auto found = stopping_ ? queue_.end() : firstRunnable();
    if (found == queue_.end()) return std::nullopt;
    Queued command = std::move(*found);
    queue_.erase(found);
    running_ = command.job;
    return command;
}

// The queue in order, but for a command that would make the pad forget another
// connection's PIN: it waits until that PIN is read, dropped or reset, and the
// commands its connection sent after it wait behind it. Under the mutex.
Worker::Queue::iterator Worker::firstRunnable() {
    std::vector<const Peer *> held;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        const Peer *peer = it->job->peer();
        if (std::find(held.begin(), held.end(), peer) != held.end()) continue;
        if (!waitsForPin(*it->job)) return it;
        held.push_back(peer);
    }
    return queue_.end();
}

bool Worker::waitsForPin(const Job &job) const {
    return job.spec().forgetsPin && pinOwner_ && pinOwner_ != job.peer();
}

void Worker::loop() {
    pad_.watch([this] { cutLineOfStoppedCommand(); }, [this](std::string_view line) { noteWireLine(line); });
    pad_.watchEntryStarts([this] { noteEntryStarted(); });
    connect();
    for (;;) {
        settleExchange();
        auto command = next();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        if (state_.online()) dropOrphanedPin();
        if (!command) {
            if (state_.online()) probeWhenIdle();
            else if (Clock::now() >= nextAttempt_) connect();
            continue;
        }
        if (!state_.online()) {
            command->job->finish(Fail("deviceNotReady", "the pad is not connected"));
            continue;
        }
        runCommand(*command);
    }
    pad_.close();
    pad_.unwatch();
}

void Worker::runCommand(Queued &command) {
    Job &job = *command.job;
    job.allowPinRead(mayReadPin(job));
    pad_.clearLineSuspect();
    current_ = &job;
    entryTimed_ = false;
    job.run([&](CommandContext &context) { return command.work(context, pad_); });
    current_ = nullptr;
    stopSeen_.reset();
    settlePin(job);
    if (auto fault = pad_.takeDeviceFault()) state_.deviceFault(*fault);
    lastExchange_ = Clock::now();
    if (std::exchange(lineCut_, false) || pad_.lineSuspect()) checkLine();
}

// A command asked to stop ends within kStopGrace of the pad's last frame,
// however long the call it waits in would wait: the pad that leaves it
// waiting is taken for gone, and found again by the usual checks.
void Worker::cutLineOfStoppedCommand() {
    if (!current_ || lineCut_ || current_->stopReason() == StopReason::None) return;
    const auto now = Clock::now();
    if (!stopSeen_) stopSeen_ = now;
    if (now - std::max(*stopSeen_, lastWireLine_) < kStopGrace) return;
    std::fprintf(stderr, "the pad does not answer while a command stops; closing its port\n");
    pad_.close();
    lineCut_ = true;
}

// Only the time counts: the line's text (keys in plain-text mode among it) is
// not kept. A frame to or from the pad is also a turn of the worker for the
// watchdog: a long CryptoData of many frames is work, not a hang.
void Worker::noteWireLine(std::string_view line) {
    WorkerTurned();
    lastWireLine_ = Clock::now();
    if (line.find("Send[ASC]=") != std::string_view::npos) {
        if (std::exchange(awaitingAnswer_, true)) Count([](Figures &figures) { figures.exchangeTimedOut(); });
        Count([](Figures &figures) { figures.frameSent(); });
    } else if (line.find("Recv[ASC]=") != std::string_view::npos) {
        awaitingAnswer_ = false;
        Count([](Figures &figures) { figures.padAnswered(); });
    } else if (line.find("checksum of the reply") != std::string_view::npos) {
        Count([](Figures &figures) { figures.checksumMismatch(); });
    }
}

void Worker::settleExchange() {
    if (std::exchange(awaitingAnswer_, false)) Count([](Figures &figures) { figures.exchangeTimedOut(); });
}

// Once per command: the time from its acknowledge until the keypad takes digits.
void Worker::noteEntryStarted() {
    if (!current_ || std::exchange(entryTimed_, true)) return;
    const auto took = Clock::now() - current_->receivedAt();
    Count([took](Figures &figures) { figures.pinEntryStarted(took); });
}

// The PIN in the pad is read only by the connection that entered it; with no
// owner, the pad itself answers whether it has one. One whose owner has just
// left is nobody's until it is dropped.
bool Worker::mayReadPin(const Job &job) {
    std::lock_guard lock(mutex_);
    return !pinOrphaned_ && (!pinOwner_ || pinOwner_ == job.peer());
}

// An entry that keeps its PIN gives it to its connection; a block read, an
// entry that keeps none and a reset leave the pad without one.
void Worker::settlePin(const Job &job) {
    if (job.pinEffect() == PinEffect::None) return;
    bool ownerGone = false;
    {
        std::lock_guard lock(mutex_);
        // An entry that ended as its client left keeps the PIN for nobody.
        ownerGone = job.pinEffect() == PinEffect::Kept && runningClientGone_;
        pinOwner_ = job.pinEffect() == PinEffect::Kept && !ownerGone ? job.peer() : nullptr;
        pinOrphaned_ = false;  // whatever PIN was left before is gone
    }
    if (ownerGone) pad_.dropEntry();
}

void Worker::dropOrphanedPin() {
    {
        std::lock_guard lock(mutex_);
        if (!pinOrphaned_) return;
        pinOrphaned_ = false;
    }
    pad_.dropEntry();
}

// Opens the port and asks the pad who it is; on failure tries again later, each time waiting longer.
bool Worker::connect() {
    PadIdentity identity;
    const PadResult result = pad_.connect(identity);
    if (!result.ok()) {
        // A pad seen before and lost stays "offline" while it is tried again.
        const bool neverSeen = state_.device() == Device::Starting || state_.device() == Device::NoDevice;
        state_.setDevice(result.portMissing() && neverSeen ? Device::NoDevice : Device::Offline);
        nextAttempt_ = Clock::now() + backoff_;
        backoff_ = std::min(backoff_ * 2, kLongestBackoff);
        return false;
    }
    pad_.restoreSettings();
    forgetPinFromBefore();
    SettleUnfinishedKeyChange(pad_, state_);
    state_.setIdentity(identity);
    backoff_ = kFirstBackoff;
    lastExchange_ = Clock::now();
    state_.setDevice(Device::Online);
    if (std::exchange(openedBefore_, true)) Count([](Figures &figures) { figures.lineReopened(); });
    std::fprintf(stderr, "pad on port %d answers: %s\n", pad_.line().port, identity.firmware.c_str());
    return true;
}

// A PIN the pad holds from before this connection to it (an earlier run of the
// service or another program, or from before the line was lost) was entered on
// no connection of ours: it is dropped rather than handed to whoever asks first.
void Worker::forgetPinFromBefore() {
    pad_.dropEntry();
    std::lock_guard lock(mutex_);
    pinOwner_ = nullptr;
    pinOrphaned_ = false;
}

// After a call that saw no answer: is the pad still there?
void Worker::checkLine() {
    if (pad_.answers()) return;
    std::fprintf(stderr, "the pad does not answer; trying again\n");
    pad_.close();
    state_.setDevice(Device::Offline);
    backoff_ = kFirstBackoff;
    nextAttempt_ = Clock::now() + backoff_;
}

void Worker::probeWhenIdle() {
    if (Clock::now() < lastExchange_ + kLineProbe) return;
    checkLine();
    lastExchange_ = Clock::now();
}

}  // namespace xfs4iot
