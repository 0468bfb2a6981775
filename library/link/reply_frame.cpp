// SPDX-License-Identifier: Apache-2.0
#include "link/reply_frame.h"

#include "base/hex.h"

namespace qx {

std::string_view ReplyFrame::status() const {
    return bytes.size() >= kDataOffset ? bytes.substr(kStatusOffset, 2) : std::string_view{};
}

// LL counts the status byte too: LL 3 announces 4 data characters; 1, 0 or -1 announces none.
std::size_t ReplyFrame::announcedDataChars() const { return length > 1 ? 2 * static_cast<std::size_t>(length - 1) : 0; }

bool ReplyFrame::complete() const {
    // LL 3 needs 3 + 6 + 2 = 11 characters; the end byte is not waited for.
    return length >= 0 && bytes.size() >= kStatusOffset + 2 * static_cast<std::size_t>(length) + 2;
}

bool ReplyFrame::checksumMatches() const {
    if (!complete()) return false;
    const std::size_t sumAt = kStatusOffset + 2 * static_cast<std::size_t>(length);
    return HexPairValue(bytes[sumAt], bytes[sumAt + 1]) == FrameChecksum(bytes.substr(1), length + 1);
}

}  // namespace qx
