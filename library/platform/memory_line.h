// A serial line in memory, for tests and fuzzing: what the host writes is
// handed to a responder, what the responder (or the test) queues is read.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace qx::platform {

class MemoryPeer {
public:
    // Called with each block the host writes; it may queue an answer.
    using Responder = std::function<void(const std::vector<std::uint8_t> &written, MemoryPeer &peer)>;

    void setResponder(Responder responder);
    void queue(const std::vector<std::uint8_t> &bytes);  // bytes for the host to read
    void breakLine();                                   // every later operation fails
    // The far end hangs up whenever it has nothing left to say: once the
    // host has read every queued byte, reads and waits fail at once instead
    // of blocking, until the responder queues more. Writes still reach the
    // responder. Fuzzing uses it so that no exchange waits out a time-out.
    void hangUpWhenDrained();
    std::vector<std::uint8_t> written();                // everything the host wrote so far

    // Used by the line.
    int bytesWaiting();
    int read(std::uint8_t *buffer, int max);
    int write(const std::uint8_t *bytes, int count);
    void purgeInput();
    WaitResult waitReadable(std::uint32_t timeoutMs);

private:
    bool silentLocked() const { return broken_ || (hangUpWhenDrained_ && toHost_.empty()); }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::uint8_t> toHost_;
    std::vector<std::uint8_t> fromHost_;
    Responder responder_;
    bool broken_ = false;
    bool hangUpWhenDrained_ = false;
};

// A line bound to a peer; opening port N through SetSerialOpenerForTesting
// with MakeMemoryOpener(peer) connects the library to the peer.
SerialOpener MakeMemoryOpener(std::shared_ptr<MemoryPeer> peer);

}  // namespace qx::platform
