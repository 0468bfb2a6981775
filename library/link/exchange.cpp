#include "link/exchange.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "link/comm_port.h"
#include "link/hex.h"

namespace qx {
namespace {

constexpr char kStartByte = 0x02;
constexpr char kEndByte = 0x03;

bool AllHex(std::string_view text) {
    for (char c : text) {
        if (HexDigitValue(c) < 0) return false;
    }
    return true;
}

// The bytes received, from the first start byte on; empty when there is none.
std::string_view FromStartByte(const char *bytes, int count) {
    if (bytes == nullptr || count <= 0) return {};
    const void *start = std::memchr(bytes, kStartByte, static_cast<std::size_t>(count));
    if (start == nullptr) return {};
    const char *first = static_cast<const char *>(start);
    return {first, static_cast<std::size_t>(bytes + count - first)};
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

ParsedReply ParseReply(const char *bytes, int count) {
    const std::string_view reply = FromStartByte(bytes, count);
    if (reply.empty()) return {kNoStartByte, {}};
    // Positions 1-2 are the length, 3-4 the status; a cut reply leaves them short.
    const std::string_view status = reply.size() >= 5 ? reply.substr(3, 2) : std::string_view{};
    const short result = StatusResult(status);
    if (result != kOk) return {result, {}};
    const int length = HexPairValue(reply[1], reply[2]);
    if (length < 0) return {kNoReply, {}};
    if (length <= 1) return {kOk, {}};
    std::string_view data = reply.substr(5);
    data = data.substr(0, static_cast<std::size_t>(2 * (length - 1)));
    // A slow pad may end its body early: what arrived is the data.
    data = data.substr(0, std::min(data.find('\0'), data.size()));
    if (data.size() > static_cast<std::size_t>(kMaxReplyChars)) data = data.substr(0, kMaxReplyChars);
    if (!AllHex(data)) return {kNoReply, {}};
    return {kOk, std::string(data)};
}

short ExchangeCommand(std::uint8_t code, int payloadBytes, std::string_view payload, std::string &reply,
                      int seconds) {
    reply.clear();
    if (payloadBytes < 0 || payloadBytes > kMaxPayloadBytes ||
        payload.size() < static_cast<std::size_t>(2 * payloadBytes)) {
        return kBadArgument;
    }
    const std::string frame = BuildFrame(code, payloadBytes, payload);
    CommPort &port = CommPort::Instance();
    port.ClearReceived();
    if (port.Write(reinterpret_cast<const std::uint8_t *>(frame.data()), static_cast<int>(frame.size())) <= 0) {
        return kNotSent;
    }
    if (port.ReadReply(seconds) <= 0) return kNoReply;
    ParsedReply parsed = ParseReply(port.Received(), port.ReceivedCount());
    reply = std::move(parsed.data);
    return parsed.result;
}

short ExchangeBinaryFrame(const std::uint8_t *frame, int length) {
    if (frame == nullptr || length <= 0) return kBadArgument;
    CommPort &port = CommPort::Instance();
    port.ClearReceived();
    if (port.Write(frame, length) <= 0) return kNotSent;
    if (port.ReadReply(2) <= 0) return kNoReply;
    const std::string_view reply = FromStartByte(port.Received(), port.ReceivedCount());
    if (reply.empty()) return kNoStartByte;
    return StatusResult(reply.size() >= 5 ? reply.substr(3, 2) : std::string_view{});
}

}  // namespace qx
