// SPDX-License-Identifier: Apache-2.0
#include "link/reply_frame.h"

#include <cstring>

#include "link/hex.h"

namespace qx {

std::string_view ReplyFrame::status() const {
    return bytes.size() >= kDataOffset ? bytes.substr(kStatusOffset, 2) : std::string_view{};
}

std::size_t ReplyFrame::announcedDataChars() const { return length > 1 ? 2 * static_cast<std::size_t>(length - 1) : 0; }

bool ReplyFrame::complete() const {
    return length >= 0 && bytes.size() >= kStatusOffset + 2 * static_cast<std::size_t>(length) + 2;
}

bool ReplyFrame::checksumMatches() const {
    if (!complete()) return false;
    const std::size_t sumAt = kStatusOffset + 2 * static_cast<std::size_t>(length);
    return HexPairValue(bytes[sumAt], bytes[sumAt + 1]) == FrameChecksum(bytes.substr(1), length + 1);
}

ReplyFrame FindReplyFrame(const char *bytes, int count) {
    if (bytes == nullptr || count <= 0) return {};
    const void *start = std::memchr(bytes, ReplyFrame::kStartByte, static_cast<std::size_t>(count));
    if (start == nullptr) return {};
    const char *first = static_cast<const char *>(start);
    const std::string_view frame(first, static_cast<std::size_t>(bytes + count - first));
    return {frame, frame.size() >= 3 ? HexPairValue(frame[1], frame[2]) : -1};
}

}  // namespace qx
