#include "link/exchange.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "link/comm_port.h"
#include "link/hex.h"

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

std::string BuildFrame(std::uint8_t code, int payloadBytes, std::string_view payload) {
    char head[8];
    std::snprintf(head, sizeof head, "%02X%02X", (payloadBytes + 1) & 0xFF, code);
    std::string body = head;
    if (payloadBytes > 0) body.append(payload.substr(0, static_cast<std::size_t>(2 * payloadBytes)));
    char checksum[4];
    std::snprintf(checksum, sizeof checksum, "%02X", FrameChecksum(body, payloadBytes + 2));
    return std::string(1, kStartByte) + body + checksum + kEndByte;
}

ParsedReply InterpretReply(const ReplyFrame &frame) {
    if (frame.bytes.empty()) return {kNoStartByte, {}};
    // A cut reply leaves the status short.
    const short result = StatusResult(frame.status());
    if (result != kOk) return {result, {}};
    if (frame.length < 0) return {kNoReply, {}};
    std::string_view data = frame.bytes.substr(ReplyFrame::kDataOffset, frame.announcedDataChars());
    // A slow pad may end its body early: what arrived is the data.
    data = data.substr(0, std::min(data.find('\0'), data.size()));
    if (data.size() > static_cast<std::size_t>(kMaxReplyChars)) data = data.substr(0, kMaxReplyChars);
    if (!AllHex(data)) return {kNoReply, {}};
    return {kOk, std::string(data)};
}

ParsedReply ParseReply(const char *bytes, int count) { return InterpretReply(FindReplyFrame(bytes, count)); }

short ExchangeCommand(std::uint8_t code, int payloadBytes, std::string_view payload, std::string &reply, int seconds,
                      const ExchangeSecrets &secrets) {
    reply.clear();
    if (payloadBytes < 0 || payloadBytes > kMaxPayloadBytes ||
        payload.size() < static_cast<std::size_t>(2 * payloadBytes)) {
        return kBadArgument;
    }
    const std::string frame = BuildFrame(code, payloadBytes, payload);
    CommPort &port = CommPort::Instance();
    port.ClearReceived();
    const std::vector<SecretSpan> frameSecrets =
        PlaceInFrame(secrets.request, kPayloadOffset, 2 * static_cast<std::size_t>(payloadBytes));
    if (port.Write(reinterpret_cast<const std::uint8_t *>(frame.data()), static_cast<int>(frame.size()),
                   frameSecrets) <= 0) {
        return kNotSent;
    }
    if (port.ReadReply(seconds, secrets.reply) <= 0) return kNoReply;
    ParsedReply parsed = InterpretReply(port.Reply());
    reply = std::move(parsed.data);
    return parsed.result;
}

short ExchangeBinaryFrame(const std::uint8_t *frame, int length, SecretSpans secrets) {
    if (frame == nullptr || length <= 0) return kBadArgument;
    CommPort &port = CommPort::Instance();
    port.ClearReceived();
    if (port.Write(frame, length, secrets) <= 0) return kNotSent;
    if (port.ReadReply(2) <= 0) return kNoReply;
    const ReplyFrame &reply = port.Reply();
    if (reply.bytes.empty()) return kNoStartByte;
    return StatusResult(reply.status());
}

}  // namespace qx
