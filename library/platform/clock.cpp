// SPDX-License-Identifier: Apache-2.0
#include <atomic>

#include "platform/platform.h"

namespace qx::platform {
namespace {

std::atomic<Clock *> gTestClock{nullptr};

}  // namespace

Clock &LibraryClock() {
    // Loaded once: a second load for the return could find null after a test put the platform's
    // clock back.
    Clock *clock = gTestClock.load();
    return clock != nullptr ? *clock : SystemClock();
}

void SetClockForTesting(Clock *clock) { gTestClock.store(clock); }

}  // namespace qx::platform
