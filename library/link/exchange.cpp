// SPDX-License-Identifier: Apache-2.0
#include "link/exchange.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/hex.h"
#include "calls/call_log.h"
#include "calls/call_scope.h"
#include "calls/report_error.h"
#include "link/comm_port.h"
#include "platform/platform.h"
#include "wire/status_codes.h"

namespace qx {
namespace {

constexpr char kStartByte = 0x02;
constexpr char kEndByte = 0x03;
// Where the payload begins in a request frame: after the start byte, LL and CC.
constexpr std::size_t kPayloadOffset = 5;

bool AllHex(std::string_view text) {
    for (char c : text) {
        if (HexDigitValue(c) < 0) return false;
    }
    return true;
}

}  // namespace

SecretText BuildFrame(std::uint8_t code, int payloadBytes, std::string_view payload) {
    char head[8];
    std::snprintf(head, sizeof head, "%02X%02X", (payloadBytes + 1) & 0xFF, code);
    SecretText frame;
    frame.push_back(kStartByte);
    frame.append(head);
    if (payloadBytes > 0) frame.append(payload.substr(0, static_cast<std::size_t>(2 * payloadBytes)));
    char checksum[4];
    std::snprintf(checksum, sizeof checksum, "%02X", FrameChecksum(frame.view().substr(1), payloadBytes + 2));
    frame.append(checksum);
    frame.push_back(kEndByte);
    return frame;
}

ParsedReply InterpretReply(const ReplyFrame &frame) {
    if (frame.bytes.empty()) return {kNoStartByte, {}};
    // The start byte, LL, LL bytes of status and data as text, two checksum characters.
    if (frame.length >= 0 && !frame.complete()) return {kNoReply, {}};
    // A reply without a length field leaves the status short.
    const short result = StatusResult(frame.status());
    if (result != kOk) return {result, {}};
    if (frame.length < 0) return {kNoReply, {}};
    std::string_view data = frame.bytes.substr(ReplyFrame::kDataOffset, frame.announcedDataChars());
    if (data.size() > static_cast<std::size_t>(kMaxReplyChars)) data = data.substr(0, kMaxReplyChars);
    if (!AllHex(data)) return {kNoReply, {}};
    return {kOk, data};
}

namespace {

// The pad's checksum of a whole reply. A pad may rely on it not being
// checked, so a mismatch is only reported, unless the setting asks for
// such a reply to be refused.
bool ReplySumRefused(std::uint8_t code, const ReplyFrame &frame) {
    if (!frame.complete() || frame.checksumMatches()) return false;
    const bool refuse = Reported(platform::ReadLibrarySetting, "CheckReplySum", "0").view() == "1";
    ReportError(Format("the checksum of the reply to command %02X does not match its content%s", code,
                       refuse ? ": the reply is refused (CheckReplySum=1)" : ""));
    return refuse;
}

// Reply data the command's reply never has: not this command's reply.
ParsedReply RequireShape(std::uint8_t code, const ParsedReply &parsed, const ReplyShape &shape) {
    if (parsed.result != kOk || shape.fits(parsed.data.size())) return parsed;
    ReportError(Format("the reply to command %02X carries %u data characters, which its reply never has: "
                       "it is taken for no reply",
                       code, static_cast<unsigned>(parsed.data.size())));
    return {kNoReply, {}};
}

// Sends one command and reads its reply: the result and the reply data, a
// view into the port's receive buffer.
ParsedReply Exchange(std::uint8_t code, int payloadBytes, std::string_view payload, int seconds,
                     const ReplyShape &shape, const ExchangeSecrets &secrets) {
    if (payloadBytes < 0 || payloadBytes > kMaxPayloadBytes ||
        payload.size() < static_cast<std::size_t>(2 * payloadBytes)) {
        return {kBadArgument, {}};
    }
    if (PortClosedUnderRunningCall()) return {kNoReply, {}};
    CommPort &port = CommPort::Instance();
    if (port.HeldByParentProcess()) return {kOpenFailed, {}};
    const SecretText frame = BuildFrame(code, payloadBytes, payload);
    port.ClearReceived();
    const std::vector<SecretSpan> frameSecrets =
        PlaceInFrame(secrets.request, kPayloadOffset, 2 * static_cast<std::size_t>(payloadBytes));
    if (port.Write(reinterpret_cast<const std::uint8_t *>(frame.c_str()), static_cast<int>(frame.size()),
                   frameSecrets) <= 0) {
        return {kNotSent, {}};
    }
    if (port.ReadReply(seconds, secrets.reply) <= 0) return {kNoReply, {}};
    if (ReplySumRefused(code, port.Reply())) return {kNoReply, {}};
    return RequireShape(code, InterpretReply(port.Reply()), shape);
}

template <class Text>
short ExchangeInto(std::uint8_t code, int payloadBytes, std::string_view payload, Text &reply, int seconds,
                   const ReplyShape &shape, const ExchangeSecrets &secrets) {
    reply.clear();
    const ParsedReply parsed = Exchange(code, payloadBytes, payload, seconds, shape, secrets);
    reply.assign(parsed.data);
    if (!secrets.reply.empty()) CommPort::Instance().ClearReceived();
    return parsed.result;
}

}  // namespace

short ExchangeCommand(std::uint8_t code, int payloadBytes, std::string_view payload, std::string &reply, int seconds,
                      const ReplyShape &shape, const ExchangeSecrets &secrets) {
    return ExchangeInto(code, payloadBytes, payload, reply, seconds, shape, secrets);
}

short ExchangeCommand(std::uint8_t code, int payloadBytes, std::string_view payload, SecretText &reply, int seconds,
                      const ReplyShape &shape, const ExchangeSecrets &secrets) {
    return ExchangeInto(code, payloadBytes, payload, reply, seconds, shape, secrets);
}

short ExchangeBinaryFrame(const std::uint8_t *frame, int length, SecretSpans secrets) {
    if (frame == nullptr || length <= 0) return kBadArgument;
    if (PortClosedUnderRunningCall()) return kNoReply;
    CommPort &port = CommPort::Instance();
    if (port.HeldByParentProcess()) return kOpenFailed;
    port.ClearReceived();
    if (port.Write(frame, length, secrets) <= 0) return kNotSent;
    if (port.ReadReply(2) <= 0) return kNoReply;
    const ReplyFrame &reply = port.Reply();
    if (reply.bytes.empty()) return kNoStartByte;
    const std::uint8_t code = frame[length > 1 ? 1 : 0];  // the body's first byte names the request
    if (ReplySumRefused(code, reply)) return kNoReply;
    const short result = StatusResult(reply.status());
    return RequireShape(code, {result, reply.bytes.substr(ReplyFrame::kDataOffset, reply.announcedDataChars())},
                        ReplyShape::None())
        .result;
}

}  // namespace qx
