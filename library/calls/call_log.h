// SPDX-License-Identifier: Apache-2.0
// The library's diagnostic files: the call log and the wire trace.
#pragma once

#include <cstdint>
#include <string>

#include "base/secret_spans.h"

namespace qx {

// The level of a call-log line: which family of calls wrote it. A plain
// number does not convert to it, so every line names its family.
enum CallLogLevel : int {
    kLevelFirstFamily = 1,   // QX_EPP_ calls
    kLevelSecondFamily = 2,  // NBQX_ calls
};

// Appends one line to the day's call log when the trace level asks for `level`.
// Never fails the caller.
void CallLog(CallLogLevel level, const std::string &text);

// printf-style formatting into a std::string, for the log lines.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The wire trace of a frame sent (direction 1) or of the bytes received, with
// the secret spans the command named masked. Returns 1 when a record was written.
int WireTraceSent(const std::uint8_t *frame, int length, SecretSpans secrets = {});
int WireTraceReceived(const char *bytes, int count, SecretSpans secrets = {});
// A sentence of the library's own (why a port or a file was refused) as a
// line of its own in the wire trace: the time stamp, then the sentence.
int WireTraceNote(const std::string &sentence);

// The record texts, without the files (for tests).
std::string SentRecord(const std::uint8_t *frame, int length, const std::string &stamp, SecretSpans secrets = {});
std::string ReceivedRecord(const char *bytes, int count, const std::string &stamp, SecretSpans secrets = {});

}  // namespace qx
