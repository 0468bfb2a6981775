// SPDX-License-Identifier: Apache-2.0
#include "worker.h"

#include <cstdio>

#include <QX_EPP_API.h>

#include "handlers.h"
#include "heartbeat.h"
#include "pad.h"

namespace xfs4iot {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kFirstBackoff{500};
constexpr std::chrono::milliseconds kLongestBackoff{8000};
// An idle pad is asked for its version this often, so a pulled line is seen
// and announced without waiting for a client's command.
constexpr std::chrono::milliseconds kIdleProbe{2000};

}  // namespace

Worker::Worker(PadLine line, DeviceState &state) : line_(line), state_(state), backoff_(kFirstBackoff) {}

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

void Worker::submit(std::shared_ptr<Job> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_all();
}

std::vector<std::shared_ptr<Job>> Worker::withdraw(const std::function<bool(const Job &)> &pick, StopReason reason) {
    std::vector<std::shared_ptr<Job>> taken;
    std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (pick(**it)) {
            (*it)->stop(reason);
            taken.push_back(*it);
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    if (running_ && pick(*running_)) running_->stop(reason);
    return taken;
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

void Worker::askAlive() {
    {
        std::lock_guard lock(mutex_);
        askedAlive_ = true;
    }
    wake_.notify_all();
}

// The next command, or null when it is time to look at the line instead (or
// to turn for the watchdog: the loop comes back here at once).
std::shared_ptr<Job> Worker::next() {
    std::unique_lock lock(mutex_);
    running_.reset();
    runningClientGone_ = false;
    askedAlive_ = false;
    WorkerTurned();
    const auto until = state_.online() ? lastExchange_ + kIdleProbe : nextAttempt_;
    wake_.wait_until(lock, until, [this] {
        return stopping_ || !queue_.empty() || (pinOrphaned_ && state_.online()) || askedAlive_;
    });
    if (stopping_ || queue_.empty()) return nullptr;
    running_ = queue_.front();
    queue_.pop_front();
    return running_;
}

void Worker::loop() {
    connect();
    for (;;) {
        auto job = next();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        if (state_.online()) dropOrphanedPin();
        if (!job) {
            if (state_.online()) probeWhenIdle();
            else if (Clock::now() >= nextAttempt_) connect();
            continue;
        }
        if (job->spec().needsPad && !state_.online()) {
            job->finish(Fail("deviceNotReady", "the pad is not connected"));
            continue;
        }
        runCommand(*job);
    }
    QX_EPP_CloseCom();
}

void Worker::runCommand(Job &job) {
    if (job.spec().readsPin && !mayReadPin(job)) {
        return job.finish(CommandError("noPin", "no PIN was entered on this connection"));
    }
    ClearLineSuspect();
    job.run();
    settlePin(job);
    lastExchange_ = Clock::now();
    if (LineSuspect()) checkLine();
}

// The PIN in the pad is read only by the connection that entered it; with no
// owner, the pad itself answers whether it has one. One whose owner has just
// left is nobody's until it is dropped.
bool Worker::mayReadPin(const Job &job) {
    std::lock_guard lock(mutex_);
    return !pinOrphaned_ && (!pinOwner_ || pinOwner_ == job.peer());
}

// An entry that keeps its PIN gives it to its connection; a block read takes it away.
void Worker::settlePin(const Job &job) {
    if (job.pinEffect() == PinEffect::None) return;
    bool ownerGone = false;
    {
        std::lock_guard lock(mutex_);
        if (job.pinEffect() == PinEffect::Read) {
            pinOwner_ = nullptr;
            return;
        }
        // An entry that ended as its client left keeps the PIN for nobody.
        ownerGone = runningClientGone_;
        if (!ownerGone) pinOwner_ = job.peer();
        pinOrphaned_ = false;  // the entry's start wiped any PIN left before it
    }
    if (ownerGone) DropEntry();
}

void Worker::dropOrphanedPin() {
    {
        std::lock_guard lock(mutex_);
        if (!pinOrphaned_) return;
        pinOrphaned_ = false;
    }
    DropEntry();
}

// Opens the port and asks the pad who it is; on failure tries again later, each time waiting longer.
bool Worker::connect() {
    QX_EPP_CloseCom();
    short result = QX_EPP_OpenCom(line_.port, line_.baud);
    char version[32] = {}, serial[32] = {}, further[16] = {};
    if (result == 0) result = QX_EPP_PinReadVersion(version, serial, further);
    if (result != 0) {
        QX_EPP_CloseCom();
        // A pad seen before and lost stays "offline" while it is tried again.
        const bool neverSeen = state_.device() == "starting" || state_.device() == "noDevice";
        state_.setDevice(result == -2 && neverSeen ? "noDevice" : "offline");
        nextAttempt_ = Clock::now() + backoff_;
        backoff_ = std::min(backoff_ * 2, kLongestBackoff);
        return false;
    }
    RestorePadSettings();
    forgetPinFromBefore();
    SettleUnfinishedKeyChange();
    state_.setIdentity(version, serial);
    backoff_ = kFirstBackoff;
    lastExchange_ = Clock::now();
    state_.setDevice("online");
    std::fprintf(stderr, "pad on port %d answers: %s\n", line_.port, version);
    return true;
}

// A PIN the pad holds from before this connection to it (an earlier run of the
// service or another program, or from before the line was lost) was entered on
// no connection of ours: it is dropped rather than handed to whoever asks first.
void Worker::forgetPinFromBefore() {
    DropEntry();
    std::lock_guard lock(mutex_);
    pinOwner_ = nullptr;
    pinOrphaned_ = false;
}

// After a call that saw no answer: is the pad still there?
void Worker::checkLine() {
    char version[32] = {}, serial[32] = {}, further[16] = {};
    if (QX_EPP_PinReadVersion(version, serial, further) == 0) return;
    std::fprintf(stderr, "the pad does not answer; trying again\n");
    QX_EPP_CloseCom();
    state_.setDevice("offline");
    backoff_ = kFirstBackoff;
    nextAttempt_ = Clock::now() + backoff_;
}

void Worker::probeWhenIdle() {
    if (Clock::now() < lastExchange_ + kIdleProbe) return;
    checkLine();
    lastExchange_ = Clock::now();
}

}  // namespace xfs4iot
