// SPDX-License-Identifier: Apache-2.0
// The calling thread's account of what went wrong, in words, for
// QX_EPP_LastErrorText: why a port could not be opened, why the settings file
// or a log folder was refused. The text alone lives here; ReportError
// (calls/report_error.h) adds a sentence to it and to the wire trace.
#pragma once

#include <string>

namespace qx {

// The longest text kept. A first sentence longer than that is cut to fit and
// ends in " [cut]"; a later sentence that no longer fits is dropped whole.
constexpr std::size_t kLastErrorCapacity = 1023;

// Marks one exported call for its whole length. The outermost on a thread
// starts the thread's text afresh; a call made inside it (a close from
// inside its wait) adds to the same text.
class ErrorScope {
public:
    ErrorScope();
    ~ErrorScope();
    ErrorScope(const ErrorScope &) = delete;
    ErrorScope &operator=(const ErrorScope &) = delete;
};

// Adds a sentence to the calling thread's text (a sentence it already holds
// is not repeated; sentences are joined by "; "), its control characters
// made blanks. Returns the sentence as kept, whole even when the text holds
// it cut, or empty when nothing was added.
std::string KeepErrorSentence(const std::string &sentence);

// Empties the calling thread's text.
void ClearLastError();

// The calling thread's text: empty when nothing went wrong.
std::string LastErrorText();

}  // namespace qx
