#include "link/reply_frame.h"

#include <cstring>

#include "link/hex.h"

namespace qx {

std::string_view ReplyFrame::status() const {
    return bytes.size() >= kDataOffset ? bytes.substr(kStatusOffset, 2) : std::string_view{};
}

std::size_t ReplyFrame::announcedDataChars() const { return length > 1 ? 2 * static_cast<std::size_t>(length - 1) : 0; }

ReplyFrame FindReplyFrame(const char *bytes, int count) {
    if (bytes == nullptr || count <= 0) return {};
    const void *start = std::memchr(bytes, ReplyFrame::kStartByte, static_cast<std::size_t>(count));
    if (start == nullptr) return {};
    const char *first = static_cast<const char *>(start);
    const std::string_view frame(first, static_cast<std::size_t>(bytes + count - first));
    return {frame, frame.size() >= 3 ? HexPairValue(frame[1], frame[2]) : -1};
}

}  // namespace qx
