// SPDX-License-Identifier: Apache-2.0
// The one serial port the library talks to the pad through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/secret_spans.h"
#include "link/deadline.h"
#include "link/reply_frame.h"
#include "platform/platform.h"

namespace qx {

class CommPort {
public:
    static constexpr int kBufferSize = 2048;

    // Negative codes of the channel.
    static constexpr int kNothingWaiting = -1;
    static constexpr int kHeaderTimeout = -3;
    static constexpr int kBodyCut = -4;
    static constexpr int kTimeout = -10;
    static constexpr int kReadFailed = -13;
    static constexpr int kPortClosed = -14;

    // Stores the settings for the next open.
    void Configure(int port, int baud, int parity, int dataBits, int stopBits);
    // 1 when the port is open afterwards, 0 on failure. An open port stays as it is.
    int Open();
    // Always 1.
    int Close();
    bool IsOpen() const { return line_ != nullptr; }
    // True when the open port belongs to the process this one was forked
    // from: a child may neither use it nor release its locks. Says why in
    // the calling thread's last-error text.
    bool HeldByParentProcess() const;

    // Discards the input queue, traces and sends the frame (its first
    // kBufferSize bytes). The length sent, or 0 when the port is not open.
    // `secrets` are spans of the frame that the trace masks; the port keeps
    // no copy of the frame.
    int Write(const std::uint8_t *frame, int length, SecretSpans secrets = {});
    // Reads one reply frame within `seconds` (taken as a signed 8-bit number)
    // and the time the request last sent needs on the line (the driver may
    // still be sending it): the count of bytes stored, or a negative code.
    // Inside a reply the line may fall silent for 500 ms at most, and the
    // body may take the time its announced length needs at the line's rate
    // and 500 ms more; a body that stops short of its length gives kBodyCut.
    // `dataSecrets` are spans of the reply's data that the trace masks.
    int ReadReply(int seconds, SecretSpans dataSecrets = {});
    // Reads n bytes that are already on their way: the count stored, -1 when
    // nothing waits, or another negative code.
    int ReadBytes(int n);
    // Waits up to `timeoutMs` (a signed 16-bit number; negative waits for
    // ever) for n bytes: the count stored or a negative code. A wait for ever
    // ends at once when the port is not open or its line fails.
    int WaitKey(int n, int timeoutMs);
    void PurgeOutput();

    // The receive buffer: the bytes of the last reply or key read, NUL-terminated.
    const char *Received() const { return received_; }
    // Empties the receive buffer, wiping what it held.
    void ClearReceived();
    // The reply frame the last ReadReply read, as it parsed it while reading;
    // empty after any other read.
    const ReplyFrame &Reply() const { return reply_; }

    // The library's one instance.
    static CommPort &Instance();

private:
    // The one wait every read shares: blocks on the line in slices, giving the
    // caller's program a turn between them, until input waits, the deadline
    // passes or the line fails. The caller's program may close the port in its
    // turn: Failed, with no line left.
    platform::WaitResult AwaitInput(const Deadline &deadline);
    // One slice of the deadline, for when the line cannot be waited on
    // (closed, failed, or nothing more is wanted from it).
    void PauseSlice(const Deadline &deadline);
    // Reads up to and including the length field: LL, or a negative code.
    // The start byte may come until `replyDue`.
    int ReadHeader(const Deadline &replyDue);
    // Reads the `missing` bytes after the header: true when all of them came.
    bool ReadBody(int missing);
    void StoreByte(std::uint8_t byte);
    // The configured line settings as the line runs them: an unsupported rate
    // becomes 9600, anything but odd or even parity none, anything but 7 data
    // bits 8, anything but 2 stop bits 1.
    platform::LineSettings NormalisedSettings() const;
    // Milliseconds `bytes` bytes take on the line at the rate and framing it
    // was opened with (a later Configure does not change an open line).
    std::uint32_t LineTimeMs(int bytes) const;

    int port_ = 0;
    int baud_ = 0;
    int parity_ = 0;
    int dataBits_ = 0;
    int stopBits_ = 0;
    std::unique_ptr<platform::SerialLine> line_;
    platform::LineSettings lineSettings_;
    char received_[kBufferSize + 1] = {};
    int receivedCount_ = 0;
    ReplyFrame reply_;
    // The length of the request last sent: the reply may come once it has crossed the line.
    int sentLength_ = 0;
};

// The baud rate a requested rate runs at: the supported rates are kept,
// everything else becomes 9600.
int SupportedBaud(int requested);

}  // namespace qx
