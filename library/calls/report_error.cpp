// SPDX-License-Identifier: Apache-2.0
#include "calls/report_error.h"

#include "base/last_error.h"
#include "calls/call_log.h"

namespace qx {
namespace {

// Set while a sentence is being written to the trace: what the trace itself
// reports then (its folder refused, say) is kept but not traced again.
thread_local bool tTracing;

}  // namespace

void ReportError(const std::string &sentence) {
    const std::string kept = KeepErrorSentence(sentence);
    // The trace has room for the whole sentence.
    if (kept.empty() || tTracing) return;
    tTracing = true;
    WireTraceNote(kept);
    tTracing = false;
}

void ReportErrors(const Reasons &why) {
    for (const std::string &sentence : why.sentences()) ReportError(sentence);
}

}  // namespace qx
