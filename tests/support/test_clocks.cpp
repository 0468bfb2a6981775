// SPDX-License-Identifier: Apache-2.0
#include "support/test_clocks.h"

#include <cstdio>
#include <cstdlib>

namespace qxtest {
namespace {

// A wait that has not ended after an hour of virtual time never will: a test
// that forgot to schedule its bytes would otherwise spin for ever.
constexpr std::uint64_t kHorizonMs = 3'600'000;

}  // namespace

std::uint32_t VirtualClock::nowMs() {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint32_t>(kOrigin + now_);
}

std::uint64_t VirtualClock::elapsedMs() {
    std::lock_guard lock(mutex_);
    return now_;
}

void VirtualClock::after(std::uint32_t delayMs, std::function<void()> event) {
    std::lock_guard lock(mutex_);
    events_.emplace(std::make_pair(now_ + delayMs, sequence_++), std::move(event));
}

void VirtualClock::moveTo(std::uint64_t when) {
    std::lock_guard lock(mutex_);
    if (when > now_) now_ = when;
    if (now_ > kHorizonMs) {
        std::fprintf(stderr, "virtual time ran for an hour: a wait that never ends\n");
        std::abort();
    }
}

bool VirtualClock::runNextEvent(std::uint64_t until) {
    std::function<void()> event;
    {
        std::lock_guard lock(mutex_);
        if (events_.empty() || events_.begin()->first.first > until) return false;
        const auto next = events_.begin();
        if (next->first.first > now_) now_ = next->first.first;
        event = std::move(next->second);
        events_.erase(next);
    }
    event();  // without the lock: it may schedule more
    return true;
}

void VirtualClock::advance(std::uint32_t ms) {
    advanceUntil(ms, [] { return false; });
}

bool VirtualClock::advanceUntil(std::uint32_t ms, const std::function<bool()> &ready) {
    if (ready()) return true;
    const std::uint64_t until = elapsedMs() + ms;
    while (runNextEvent(until)) {
        if (ready()) return true;
    }
    moveTo(until);
    return ready();
}

}  // namespace qxtest
