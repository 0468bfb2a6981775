// The library's own wire trace, followed while the tool runs: for --verbose
// (the frames, masked exactly as the library masks them) and for the progress
// bar of long work (the segments the pad has answered).
//
// The library takes its trace settings from its settings file, so the tap
// gives it a private one for this run: a 0600 file in a new 0700 folder that
// switches the trace on into that folder, followed by the user's own
// settings file unchanged (ports and library settings stay as they are; the
// first value of a key is the one read). The folder goes when the tap goes.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "trace_decoder.h"

namespace qxtool {

class TraceTap {
public:
    // `out` gets the explained frames (nothing is printed when it is empty).
    explicit TraceTap(TraceDecoder::LineSink out);
    ~TraceTap();
    TraceTap(const TraceTap &) = delete;
    TraceTap &operator=(const TraceTap &) = delete;

    // Reads what the library has added to its trace since the last look.
    void poll();
    TraceDecoder &decoder() { return decoder_; }

private:
    std::string folder_;
    std::string savedConfig_;
    bool hadConfig_ = false;
    std::vector<std::pair<std::string, long>> files_;  // trace files in the order found, and how far read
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
