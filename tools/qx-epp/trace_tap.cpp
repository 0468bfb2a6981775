// SPDX-License-Identifier: Apache-2.0
#include "trace_tap.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "QX_EPP_API.h"

namespace qxtool {
namespace {

// The hook runs inside a library call: it only decodes and prints.
void QX_EPP_CALL OnTraceLine(const char *line, void *context) {
    // The context is the decoder's address that the constructor registered. The newline ends the
    // line in the text given to feed.
    static_cast<TraceDecoder *>(context)->feed(std::string(line) + "\n");
}

}  // namespace

// An empty sink is replaced by one that does nothing, so the decoder always has something to call.
TraceTap::TraceTap(TraceDecoder::LineSink out) : decoder_(out ? std::move(out) : [](const std::string &) {}) {
    QX_EPP_SetTraceHook(&OnTraceLine, &decoder_);
}

TraceTap::~TraceTap() {
    // The hook goes first: a line arriving after finish(), or after decoder_ is gone, would reach
    // a dead object.
    QX_EPP_SetTraceHook(nullptr, nullptr);
    decoder_.finish();
}

ProgressBar::ProgressBar(std::string what, int total) : what_(std::move(what)), total_(std::max(total, 1)) {}

ProgressBar::~ProgressBar() { clear(); }

bool ProgressBar::Wanted() { return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO); }

void ProgressBar::update(int done) {
    const auto now = std::chrono::steady_clock::now();
    // Redraws are at least 200 ms apart, but the first call and one that reaches the total are
    // drawn at once.
    if (shown_ && now - drawn_ < std::chrono::milliseconds(200) && done < total_) return;
    drawn_ = now;
    constexpr int kWidth = 30;
    done = std::clamp(done, 0, total_);
    const int filled = kWidth * done / total_;
    std::string estimate = "estimating";
    if (done > 0) {
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        // The average pace so far is carried on: 5 of 20 segments in 10 s gives 10 / 5 * 15, so 30
        // s left.
        const int left = static_cast<int>(elapsed / done * (total_ - done) + 0.5);
        estimate = "about " + std::to_string(left) + " s left";
    }
    std::fprintf(stderr, "\r%s [%s%s] %d/%d segments, %s\033[K", what_.c_str(), std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), done, total_, estimate.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressBar::clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace qxtool
