// SPDX-License-Identifier: Apache-2.0
// The deadline of every wait in the library.
#pragma once

#include <cstdint>

namespace qx {

// A moment a wait must end by, on the library's clock. It counts the time
// passed since it was set, so the clock's 32-bit tick may wrap in between.
class Deadline {
public:
    // Ends once `ms` milliseconds have passed from now. A rule that allows
    // N ms and no more ("a gap of more than 500 ms ends the read") is In(N + 1).
    static Deadline In(std::uint32_t ms);
    // Never ends: a key wait with a negative time-out.
    static Deadline Never();
    // The one of two deadlines that ends first. A read bound both by the
    // silence between bytes and by a time in all waits for Sooner(silence, total).
    static Deadline Sooner(const Deadline &a, const Deadline &b);

    bool expired() const;
    // Milliseconds until it ends: 0 once it has, the most there is for Never().
    std::uint32_t remainingMs() const;
    // Sets the same span again from now: a limit on silence starts afresh
    // after each byte.
    void restart();

private:
    Deadline(std::uint32_t start, std::uint32_t span, bool never) : start_(start), span_(span), never_(never) {}
    std::uint32_t elapsedMs() const;

    std::uint32_t start_;
    std::uint32_t span_;
    bool never_;
};

}  // namespace qx
