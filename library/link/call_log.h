// The library's diagnostic files: the call log and the wire trace.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

constexpr int kLevelFirstFamily = 1;   // QX_EPP_ calls
constexpr int kLevelSecondFamily = 2;  // NBQX_ calls

// Appends one line to the day's call log when the trace level asks for `level`.
// Never fails the caller.
void CallLog(int level, const std::string &text);

// printf-style formatting into a std::string, for the log lines.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The wire trace of a frame sent (direction 1) or of the bytes received.
// Returns 1 when a record was written.
int WireTraceSent(const std::uint8_t *frame, int length);
int WireTraceReceived(const char *bytes, int count);
// A sentence of the library's own (why a port or a file was refused) as a
// line of its own in the wire trace: the time stamp, then the sentence.
int WireTraceNote(const std::string &sentence);
// The wire trace of a reply to `request`, with key material the reply carries masked.
int WireTraceReply(const char *bytes, int count, const std::uint8_t *request, int requestLength);

// A key transformation APDU (class 00, instruction 88, P1 01) has the SAM card
// answer with a key in the clear: its response data never reaches a log or a
// trace, only its status word does.
bool IsKeyTransformApdu(const char *apduHex);
// The response text with every digit but the last four (SW1 SW2) masked.
std::string MaskedCardResponse(const std::string &response);

// The record texts, without the files (for tests).
std::string SentRecord(const std::uint8_t *frame, int length, const std::string &stamp);
std::string ReceivedRecord(const char *bytes, int count, const std::string &stamp);

}  // namespace qx
