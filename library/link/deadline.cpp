// SPDX-License-Identifier: Apache-2.0
#include "link/deadline.h"

#include <limits>

#include "platform/platform.h"

namespace qx {
namespace {

std::uint32_t Now() { return platform::LibraryClock().nowMs(); }

}  // namespace

Deadline Deadline::In(std::uint32_t ms) { return Deadline(Now(), ms, false); }

Deadline Deadline::Never() { return Deadline(Now(), 0, true); }

Deadline Deadline::Sooner(const Deadline &a, const Deadline &b) { return a.remainingMs() <= b.remainingMs() ? a : b; }

std::uint32_t Deadline::elapsedMs() const { return Now() - start_; }  // unsigned: survives the wrap

bool Deadline::expired() const { return !never_ && elapsedMs() >= span_; }

std::uint32_t Deadline::remainingMs() const {
    if (never_) return std::numeric_limits<std::uint32_t>::max();
    const std::uint32_t spent = elapsedMs();
    return spent >= span_ ? 0 : span_ - spent;
}

void Deadline::restart() { start_ = Now(); }

}  // namespace qx
