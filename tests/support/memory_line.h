// SPDX-License-Identifier: Apache-2.0
// A serial line in memory, for tests and fuzzing: what the host writes is
// handed to a responder, what the responder (or the test) queues is read.
// With a VirtualClock, a wait on the line lets virtual time pass instead of
// blocking, so the far end's bytes can arrive at set moments.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/scripted_peer.h"
#include "support/test_clocks.h"

namespace qxtest {

class MemoryPeer {
public:
    // Called with each block the host writes; it may queue an answer.
    using Responder = std::function<void(const std::vector<std::uint8_t> &written, MemoryPeer &peer)>;

    MemoryPeer() = default;                                   // waits block in real time
    explicit MemoryPeer(VirtualClock &clock) : clock_(&clock) {}  // waits let virtual time pass

    void setResponder(Responder responder);
    void queue(const std::vector<std::uint8_t> &bytes);  // bytes for the host to read
    void breakLine();                                   // every later operation fails
    // The far end hangs up whenever it has nothing left to say: once the
    // host has read every queued byte, reads and waits fail at once instead
    // of blocking, until the responder queues more. Writes still reach the
    // responder. Fuzzing uses it so that no exchange waits out a time-out.
    void hangUpWhenDrained();

    // Used by the line.
    int bytesWaiting();
    int read(std::uint8_t *buffer, int max);
    int write(const std::uint8_t *bytes, int count);
    void purgeInput();
    qx::platform::WaitResult waitReadable(std::uint32_t timeoutMs);

private:
    bool silentLocked() const { return broken_ || (hangUpWhenDrained_ && toHost_.empty()); }
    bool readyLocked() const { return silentLocked() || !toHost_.empty(); }

    VirtualClock *clock_ = nullptr;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::uint8_t> toHost_;
    Responder responder_;
    bool broken_ = false;
    bool hangUpWhenDrained_ = false;
};

// A line bound to a peer; opening any port through SetSerialOpenerForTesting
// with MakeMemoryOpener(peer) connects the library to the peer.
qx::platform::SerialOpener MakeMemoryOpener(std::shared_ptr<MemoryPeer> peer);

// A scripted pad on a line in memory, in virtual time: the chunks a handler
// returns arrive after their pauses on the clock, so tests of the library's
// time limits are exact and take no real time.
class MemoryPad final : public ScriptedPeer {
public:
    explicit MemoryPad(VirtualClock &clock);
    ~MemoryPad() override;

    // Port `port` opens this line; every other port is the platform's.
    void bindPort(int port) override;
    void send(const std::string &bytes) override;
    // The line fails from now on, as when the pad is switched off.
    void hangUp() override;

private:
    void deliver(const std::vector<Chunk> &chunks) override;

    VirtualClock &clock_;
    std::shared_ptr<MemoryPeer> line_;
    std::string pending_;
    std::uint64_t busyUntil_ = 0;  // when the last answer is out, on the clock's elapsed time
};

}  // namespace qxtest
