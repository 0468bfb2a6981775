// SPDX-License-Identifier: Apache-2.0
// The library's own wire trace, followed while the tool runs: for --verbose
// (the frames, masked exactly as the library masks them) and for the progress
// bar of long work (the segments the pad has answered). The library hands
// each trace line to its trace hook whatever the trace level, so the user's
// settings and logs stay exactly as they are.
#pragma once

#include <chrono>
#include <string>

#include "trace_decoder.h"

namespace qxtool {

// Follows the trace from its making until it goes (one at a time: the
// library has one trace hook).
class TraceTap {
public:
    // `out` gets the explained frames (nothing is printed when it is empty).
    explicit TraceTap(TraceDecoder::LineSink out);
    ~TraceTap();
    TraceTap(const TraceTap &) = delete;
    TraceTap &operator=(const TraceTap &) = delete;

    TraceDecoder &decoder() { return decoder_; }

private:
    TraceDecoder decoder_;
};

// A one-line bar on stderr: segments done, of how many, and the time left.
// It is drawn only while stdout and stderr are both terminals.
class ProgressBar {
public:
    ProgressBar(std::string what, int total);
    ~ProgressBar();
    static bool Wanted();
    void update(int done);

private:
    void clear();
    std::string what_;
    int total_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_{};
    bool shown_ = false;
};

}  // namespace qxtool
