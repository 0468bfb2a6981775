// SPDX-License-Identifier: Apache-2.0
// Clocks that tests put in place of the platform's (SetClockForTesting).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/platform.h"

namespace qxtest {

// Time that passes only when the library sleeps or waits on a line in memory
// (MemoryPeer): a 2 s time-out costs a test no 2 s, and the far end's bytes
// arrive at exact, repeatable moments. Single-threaded use.
class VirtualClock final : public qx::platform::Clock {
public:
    // The tick starts 3 s before it wraps, so a test that waits for a while
    // also shows that the library's deadlines survive the wrap.
    static constexpr std::uint32_t kOrigin = 0xFFFFFFFFu - 3000u + 1u;

    std::uint32_t nowMs() override;
    void sleepMs(std::uint32_t ms) override { advance(ms); }

    // Milliseconds since the clock was made.
    std::uint64_t elapsedMs();
    // Runs `event` once `delayMs` have passed from now.
    void after(std::uint32_t delayMs, std::function<void()> event);
    // Lets `ms` pass, running the events that fall due on the way, in order.
    void advance(std::uint32_t ms);
    // Lets time pass until `ready()` holds - asked at once and after each
    // event - or `ms` have passed. True when ready.
    bool advanceUntil(std::uint32_t ms, const std::function<bool()> &ready);

private:
    // Runs the earliest event due by `until`: false when there is none.
    bool runNextEvent(std::uint64_t until);
    void moveTo(std::uint64_t when);

    std::mutex mutex_;
    std::uint64_t now_ = 0;
    std::uint64_t sequence_ = 0;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::function<void()>> events_;
};

// Real time, except that the library's pauses (the settle after opening the
// port, the pause after a MAC) take none: a test on a real line pays only for
// the waits on the line itself.
class SleeplessClock final : public qx::platform::Clock {
public:
    std::uint32_t nowMs() override { return qx::platform::SystemClock().nowMs() + skipped_.load(); }
    void sleepMs(std::uint32_t ms) override { skipped_ += ms; }

private:
    std::atomic<std::uint32_t> skipped_{0};
};

}  // namespace qxtest
