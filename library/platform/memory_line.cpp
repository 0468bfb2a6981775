/*
 * Plays both ends of a serial line in memory, with one mutex guarding the two byte queues, the
 * responder and the failure flags. The line object only forwards to a peer it shares. A host write
 * is recorded and then handed to the responder on the writing thread; whatever is queued in answer
 * wakes a waiting reader. A broken line fails reads, waits and writes, a drained one set to hang
 * up only reads and waits.
 */
#include "platform/memory_line.h"

#include <chrono>

namespace qx::platform {
namespace {

class MemoryLine final : public SerialLine {
public:
    explicit MemoryLine(std::shared_ptr<MemoryPeer> peer) : peer_(std::move(peer)) {}
    int bytesWaiting() override { return peer_->bytesWaiting(); }
    int read(std::uint8_t *buffer, int max) override { return peer_->read(buffer, max); }
    int write(const std::uint8_t *bytes, int count) override { return peer_->write(bytes, count); }
    void purgeInput() override { peer_->purgeInput(); }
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
    // A reader already blocked on an empty queue must wake now and fail, not sit out its time-out.
    arrived_.notify_all();
}

std::vector<std::uint8_t> MemoryPeer::written() {
    std::lock_guard lock(mutex_);
    return fromHost_;
}

int MemoryPeer::bytesWaiting() {
    std::lock_guard lock(mutex_);
    return silentLocked() ? -1 : static_cast<int>(toHost_.size());
}

int MemoryPeer::read(std::uint8_t *buffer, int max) {
    std::lock_guard lock(mutex_);
    // On a broken line, bytes still queued are not delivered.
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
    // A negative count is taken as an empty block.
    std::vector<std::uint8_t> block(bytes, bytes + (count > 0 ? count : 0));
    {
        std::lock_guard lock(mutex_);
        if (broken_) return -1;
        fromHost_.insert(fromHost_.end(), block.begin(), block.end());
        responder = responder_;
    }
    // Called on a copy and with the mutex released, because the responder answers through queue(),
    // which locks the same non-recursive mutex and would deadlock.
    if (responder) responder(block, *this);
    return count;
}

void MemoryPeer::purgeInput() {
    std::lock_guard lock(mutex_);
    toHost_.clear();
}

WaitResult MemoryPeer::waitReadable(std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    const bool ready = arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [this] { return silentLocked() || !toHost_.empty(); });
    // Tested before `ready`, which is also true when the wait ended because the line fell silent.
    if (silentLocked()) return WaitResult::Failed;
    return ready ? WaitResult::Readable : WaitResult::TimedOut;
}

SerialOpener MakeMemoryOpener(std::shared_ptr<MemoryPeer> peer) {
    return [peer](int, const LineSettings &) -> std::unique_ptr<SerialLine> {
        return std::make_unique<MemoryLine>(peer);
    };
}

}  // namespace qx::platform
