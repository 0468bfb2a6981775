// SPDX-License-Identifier: Apache-2.0
#include "support/memory_line.h"

#include <algorithm>
#include <chrono>

namespace qxtest {
namespace {

using qx::platform::WaitResult;

std::vector<std::uint8_t> BytesOf(const std::string &text) { return {text.begin(), text.end()}; }

class MemoryLine final : public qx::platform::SerialLine {
public:
    // Sharing ownership keeps the peer alive for as long as the library holds the line open.
    explicit MemoryLine(std::shared_ptr<MemoryPeer> peer) : peer_(std::move(peer)) {}
    int bytesWaiting() override { return peer_->bytesWaiting(); }
    int read(std::uint8_t *buffer, int max) override { return peer_->read(buffer, max); }
    int write(const std::uint8_t *bytes, int count) override { return peer_->write(bytes, count); }
    void purgeInput() override { peer_->purgeInput(); }
    // Nothing to drop: write() hands its block to the responder before it returns.
    void purgeOutput() override {}
    WaitResult waitReadable(std::uint32_t timeoutMs) override { return peer_->waitReadable(timeoutMs); }

private:
    std::shared_ptr<MemoryPeer> peer_;
};

}  // namespace

void MemoryPeer::setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

// The lock is released before the notification, so a woken reader can take it at once.
void MemoryPeer::queue(const std::vector<std::uint8_t> &bytes) {
    {
        std::lock_guard lock(mutex_);
        toHost_.insert(toHost_.end(), bytes.begin(), bytes.end());
    }
    arrived_.notify_all();
}

void MemoryPeer::breakLine() {
    {
        std::lock_guard lock(mutex_);
        broken_ = true;
    }
    arrived_.notify_all();
}

void MemoryPeer::hangUpWhenDrained() {
    {
        std::lock_guard lock(mutex_);
        hangUpWhenDrained_ = true;
    }
    arrived_.notify_all();
}

// Returns -1 on a silent line, even if breakLine() came while bytes were still queued.
int MemoryPeer::bytesWaiting() {
    std::lock_guard lock(mutex_);
    return silentLocked() ? -1 : static_cast<int>(toHost_.size());
}

// Never blocks: an empty queue on a live line gives 0, and -1 means the line is silent.
int MemoryPeer::read(std::uint8_t *buffer, int max) {
    std::lock_guard lock(mutex_);
    if (silentLocked()) return -1;
    int count = 0;
    while (count < max && !toHost_.empty()) {
        buffer[count++] = toHost_.front();
        toHost_.pop_front();
    }
    return count;
}

int MemoryPeer::write(const std::uint8_t *bytes, int count) {
    Responder responder;
    std::vector<std::uint8_t> block(bytes, bytes + (count > 0 ? count : 0));
    {
        std::lock_guard lock(mutex_);
        if (broken_) return -1;
        // The responder is copied under the lock but called after its release, because it may call
        // queue(), which takes the same mutex and would deadlock.
        responder = responder_;
    }
    if (responder) responder(block, *this);
    return count;
}

// Drops only what has already arrived. Chunks still scheduled on the clock come in later.
void MemoryPeer::purgeInput() {
    std::lock_guard lock(mutex_);
    toHost_.clear();
}

WaitResult MemoryPeer::waitReadable(std::uint32_t timeoutMs) {
    bool ready = false;
    if (clock_ != nullptr) {
        // The check takes the lock itself instead of holding it across the advance, since a chunk
        // that falls due calls queue() and needs the mutex.
        ready = clock_->advanceUntil(timeoutMs, [this] {
            std::lock_guard lock(mutex_);
            return readyLocked();
        });
    } else {
        std::unique_lock lock(mutex_);
        ready = arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return readyLocked(); });
    }
    std::lock_guard lock(mutex_);
    // A silent line also counts as ready, to end the wait early, so this test must come before the
    // result is read as Readable.
    if (silentLocked()) return WaitResult::Failed;
    return ready ? WaitResult::Readable : WaitResult::TimedOut;
}

// Port and settings are ignored, and each opening gives a new line on the same peer, with any
// bytes still queued.
qx::platform::SerialOpener MakeMemoryOpener(std::shared_ptr<MemoryPeer> peer) {
    return [peer](int, const qx::platform::LineSettings &, qx::Reasons &) -> std::unique_ptr<qx::platform::SerialLine> {
        return std::make_unique<MemoryLine>(peer);
    };
}

MemoryPad::MemoryPad(VirtualClock &clock) : clock_(clock), line_(std::make_shared<MemoryPeer>(clock)) {
    line_->setResponder([this](const std::vector<std::uint8_t> &written, MemoryPeer &) {
        // pending_ lasts from one write to the next, so a request written in pieces can still be
        // completed.
        pending_.append(written.begin(), written.end());
        takeBytes(pending_);
    });
}

MemoryPad::~MemoryPad() {
    // The responder captures this pad, while an open line or a scheduled chunk may keep the peer
    // alive longer; clearing it prevents calls into a destroyed object.
    line_->setResponder(nullptr);
    qx::platform::SetSerialOpenerForTesting(nullptr);
}

void MemoryPad::bindPort(int port) {
    auto memory = MakeMemoryOpener(line_);
    // The opener is global and replaces the one before. It captures the shared line rather than
    // the pad.
    qx::platform::SetSerialOpenerForTesting(
        [port, memory](int opened, const qx::platform::LineSettings &settings, qx::Reasons &why) {
            return opened == port ? memory(opened, settings, why)
                                  : qx::platform::OpenPlatformSerialPort(opened, settings, why);
        });
}

void MemoryPad::send(const std::string &bytes) { line_->queue(BytesOf(bytes)); }

void MemoryPad::hangUp() { line_->breakLine(); }

// Each chunk follows the one before after its own pause, and the answer to a
// frame starts only when the answer before it is out, as a pad that does one
// thing at a time (and as PtyPeer's single thread does).
void MemoryPad::deliver(const std::vector<Chunk> &chunks) {
    const std::uint64_t now = clock_.elapsedMs();
    // At time 100 with the last answer out at 130, chunks with pauses of 0 and 20 are due at 130
    // and 150, so they are scheduled 30 and 50 ahead and busyUntil_ becomes 150.
    std::uint64_t at = std::max(now, busyUntil_);
    for (const Chunk &chunk : chunks) {
        at += static_cast<std::uint64_t>(chunk.delayMs > 0 ? chunk.delayMs : 0);
        // A chunk due now is queued directly, so it can be read without the clock having to move.
        if (at == now) {
            line_->queue(BytesOf(chunk.bytes));
        } else {
            clock_.after(static_cast<std::uint32_t>(at - now),
                         [line = line_, bytes = BytesOf(chunk.bytes)] { line->queue(bytes); });
        }
    }
    busyUntil_ = at;
}

}  // namespace qxtest
