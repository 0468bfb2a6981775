// SPDX-License-Identifier: Apache-2.0
#include "link/comm_port.h"

#include <algorithm>
#include <cstring>

#include "base/hex.h"
#include "base/secret_text.h"
#include "calls/call_log.h"
#include "calls/call_scope.h"
#include "calls/report_error.h"

namespace qx {
namespace {

using platform::WaitResult;

// How long one wait blocks on the line before the caller's program gets a
// turn (its idle hook or, on Windows, its window messages).
constexpr std::uint32_t kSliceMs = 10;
// The longest silence allowed inside a reply, and what a reply's body may
// take beyond the time its bytes need on the line.
constexpr std::uint32_t kGapMs = 500;
// How long the header may be preceded by bytes that are not its start byte.
constexpr std::uint32_t kGarbageMs = 4 * kGapMs;
// How long ReadBytes waits for bytes that are already on their way.
constexpr std::uint32_t kBytesMs = 100;

}  // namespace

int SupportedBaud(int requested) {
    static constexpr int kRates[] = {300, 600, 1200, 2400, 4800, 19200, 38400, 56000, 57600, 115200};
    return std::find(std::begin(kRates), std::end(kRates), requested) != std::end(kRates) ? requested : 9600;
}

CommPort &CommPort::Instance() {
    static CommPort port;
    return port;
}

void CommPort::Configure(int port, int baud, int parity, int dataBits, int stopBits) {
    port_ = port;
    baud_ = baud;
    parity_ = parity;
    dataBits_ = dataBits;
    stopBits_ = stopBits;
}

platform::LineSettings CommPort::NormalisedSettings() const {
    platform::LineSettings settings;
    settings.baud = SupportedBaud(baud_);
    settings.parity = (parity_ == 1 || parity_ == 2) ? parity_ : 0;
    settings.dataBits = dataBits_ == 7 ? 7 : 8;
    settings.stopBits = stopBits_ == 2 ? 2 : 1;
    return settings;
}

bool CommPort::HeldByParentProcess() const {
    const long opener = line_ ? line_->openedByOtherProcess() : 0;
    if (opener == 0) return false;
    ReportError("the port was opened by process " + std::to_string(opener) +
                "; this process is a child forked after the open and may not use it (close the port here and "
                "open it in the process that talks to the pad)");
    return true;
}

int CommPort::Open() {
    if (line_) return HeldByParentProcess() ? 0 : 1;
    lineSettings_ = NormalisedSettings();
    line_ = Reported(platform::OpenSerialPort, port_, lineSettings_);
    return line_ ? 1 : 0;
}

int CommPort::Close() {
    line_.reset();
    return 1;
}

void CommPort::ClearReceived() {
    WipeMemory(received_, sizeof received_);
    receivedCount_ = 0;
    reply_ = {};
}

void CommPort::PurgeOutput() {
    if (line_) line_->purgeOutput();
}

void CommPort::StoreByte(std::uint8_t byte) {
    if (receivedCount_ < kBufferSize) received_[receivedCount_++] = static_cast<char>(byte);
}

int CommPort::Write(const std::uint8_t *frame, int length, SecretSpans secrets) {
    if (!line_) return 0;
    line_->purgeInput();
    line_->purgeOutput();
    const int kept = frame != nullptr ? std::clamp(length, 0, kBufferSize) : 0;
    sentLength_ = kept;
    WireTraceSent(frame, kept, secrets);
    if (kept <= 0) return 0;
    // A byte that does not go out is not reported: the missing reply shows it.
    line_->write(frame, kept);
    return kept;
}

std::uint32_t CommPort::LineTimeMs(int bytes) const {
    const platform::LineSettings &settings = lineSettings_;
    const std::uint64_t bitsPerByte = 1 + settings.dataBits + (settings.parity != 0 ? 1 : 0) + settings.stopBits;
    const std::uint64_t baud = static_cast<std::uint64_t>(settings.baud);
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(std::max(bytes, 0)) * bitsPerByte * 1000 + baud - 1) /
                                      baud);
}

WaitResult CommPort::AwaitInput(const Deadline &deadline) {
    for (;;) {
        GiveCallerATurn();
        const int waiting = line_ ? line_->bytesWaiting() : -1;
        if (waiting > 0) return WaitResult::Readable;
        if (waiting < 0) return WaitResult::Failed;
        if (deadline.expired()) return WaitResult::TimedOut;
        if (line_->waitReadable(std::min(deadline.remainingMs(), kSliceMs)) == WaitResult::Failed) {
            return WaitResult::Failed;
        }
    }
}

void CommPort::PauseSlice(const Deadline &deadline) {
    platform::LibraryClock().sleepMs(std::min(deadline.remainingMs(), kSliceMs));
}

int CommPort::ReadReply(int seconds, SecretSpans dataSecrets) {
    const int signedSeconds = static_cast<std::int8_t>(seconds);
    const std::uint32_t limit = (signedSeconds > 0 ? static_cast<std::uint32_t>(signedSeconds) * 1000u : 0u) +
                                LineTimeMs(sentLength_);
    ClearReceived();
    const Deadline replyDue = Deadline::In(limit);
    if (AwaitInput(replyDue) != WaitResult::Readable) {
        PurgeOutput();
        return kHeaderTimeout;
    }
    const int length = ReadHeader(replyDue);
    if (length < 0) {
        PurgeOutput();
        return length;
    }
    // The status, the data and two checksum characters follow the length.
    const bool whole = ReadBody(2 * length + 2);
    received_[receivedCount_] = '\0';
    PurgeOutput();
    reply_ = ReplyFrame{std::string_view(received_, static_cast<std::size_t>(receivedCount_)), length};
    WireTraceReceived(received_, receivedCount_,
                      PlaceInFrame(dataSecrets, ReplyFrame::kDataOffset, reply_.announcedDataChars()));
    if (!whole) {
        // What arrived of a body cut short is no reply.
        reply_ = {};
        return kBodyCut;
    }
    return receivedCount_;
}

int CommPort::ReadHeader(const Deadline &replyDue) {
    Deadline silence = Deadline::In(kGapMs + 1);
    // Garbage before the start byte is skipped, but a line that never stops
    // sending garbage must not keep the caller for ever.
    const Deadline garbage = Deadline::In(kGarbageMs + 1);
    bool sawStart = false;
    bool deliveredSinceEmpty = false;
    for (;;) {
        GiveCallerATurn();
        if (!line_) return kPortClosed;
        std::uint8_t byte = 0;
        const int got = line_->read(&byte, 1);
        if (got < 0 && receivedCount_ == 0) return kReadFailed;
        if (got <= 0) {
            // The silence is counted from the first empty read after a byte.
            if (deliveredSinceEmpty) {
                silence.restart();
                deliveredSinceEmpty = false;
            }
            // A stray byte before the start byte - the end byte of the last
            // reply arriving late, noise - does not begin the reply: on a slow
            // line the pad may still be taking in the request. The reply may
            // begin until the command's time-out; inside it, 500 ms of silence
            // end the read.
            if (AwaitInput(sawStart ? silence : replyDue) != WaitResult::Readable) return kHeaderTimeout;
            continue;
        }
        deliveredSinceEmpty = true;
        if (!sawStart) {
            if (byte != ReplyFrame::kStartByte) {
                if (garbage.expired()) return kHeaderTimeout;
                continue;
            }
            sawStart = true;
        }
        StoreByte(byte);
        if (receivedCount_ == 3) {
            const int length = HexPairValue(received_[1], received_[2]);
            return length < 0 ? kHeaderTimeout : length;  // not a length field: no reply
        }
    }
}

bool CommPort::ReadBody(int missing) {
    // The line may fall silent for 500 ms between bytes, and the body may take
    // as long as its bytes need at the line's rate, and 500 ms more.
    Deadline silence = Deadline::In(kGapMs + 1);
    const Deadline total = Deadline::In(LineTimeMs(missing) + kGapMs + 1);
    while (missing > 0) {
        GiveCallerATurn();
        if (!line_) return false;
        const int want = std::min(missing, kBufferSize - receivedCount_);
        if (want <= 0) return false;
        // Straight into the receive buffer: a reply that carries a key leaves
        // no copy behind on the stack.
        const int got = line_->read(reinterpret_cast<std::uint8_t *>(received_) + receivedCount_, want);
        if (got > 0) {
            receivedCount_ += got;
            missing -= got;
            silence.restart();
            continue;
        }
        if (got < 0 || AwaitInput(Deadline::Sooner(silence, total)) != WaitResult::Readable) return false;
    }
    return true;
}

int CommPort::ReadBytes(int n) {
    ClearReceived();
    if (!line_ || line_->bytesWaiting() <= 0) return kNothingWaiting;
    const int wanted = std::min(std::max(n, 0), kBufferSize);
    const Deadline deadline = Deadline::In(kBytesMs + 1);
    for (;;) {
        GiveCallerATurn();
        if (!line_) return kPortClosed;
        while (receivedCount_ < wanted) {
            std::uint8_t byte = 0;
            const int got = line_->read(&byte, 1);
            if (got < 0) return kReadFailed;
            if (got == 0) break;
            StoreByte(byte);
        }
        if (wanted > 0 && receivedCount_ == wanted) {
            received_[receivedCount_] = '\0';
            return receivedCount_;
        }
        if (deadline.expired()) {
            PurgeOutput();
            return kTimeout;
        }
        // Bytes already waiting end a wait at once: when none are wanted
        // (n = 0) or the line fails, pause instead of spinning.
        if (wanted == 0 || AwaitInput(deadline) == WaitResult::Failed) {
            if (!line_) return kPortClosed;
            PauseSlice(deadline);
        }
    }
}

int CommPort::WaitKey(int n, int timeoutMs) {
    const int limit = static_cast<std::int16_t>(timeoutMs);
    // The wait ends once more than the time-out has passed; a negative one
    // ends only with a key, or at once when there is no line to wait on.
    const bool forever = limit < 0;
    const Deadline deadline = forever ? Deadline::Never() : Deadline::In(static_cast<std::uint32_t>(limit) + 1);
    const bool openAtStart = line_ != nullptr;
    if (PortClosedUnderRunningCall()) return kPortClosed;
    for (;;) {
        GiveCallerATurn();
        if (openAtStart && !line_) return kPortClosed;
        if (deadline.expired()) {
            PurgeOutput();
            return kTimeout;
        }
        const int got = ReadBytes(n);
        if (got == kPortClosed) return got;
        if (got != kNothingWaiting) {
            WireTraceReceived(received_, receivedCount_);
            return got;
        }
        if (AwaitInput(deadline) == WaitResult::Failed) {
            // The port closed under the wait, or no line to wait on for ever.
            if (openAtStart && !line_) return kPortClosed;
            if (forever) return line_ ? kReadFailed : kPortClosed;
            // A closed or failed line cannot be waited on: pause instead of spinning.
            PauseSlice(deadline);
        }
    }
}

}  // namespace qx
