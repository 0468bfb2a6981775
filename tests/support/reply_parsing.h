// SPDX-License-Identifier: Apache-2.0
// Received bytes as a reply, for the frame tests: the library reads a reply
// byte by byte off the line and never holds garbage before its frame, so
// finding the frame in a buffer is the tests' business only.
#pragma once

#include <cstring>
#include <string_view>

#include "base/hex.h"
#include "link/exchange.h"
#include "link/reply_frame.h"

namespace qxtest {

// The reply frame in received bytes: from the first start byte on.
inline qx::ReplyFrame FindReplyFrame(const char *bytes, int count) {
    if (bytes == nullptr || count <= 0) return {};
    const void *start = std::memchr(bytes, qx::ReplyFrame::kStartByte, static_cast<std::size_t>(count));
    if (start == nullptr) return {};
    const char *first = static_cast<const char *>(start);
    const std::string_view frame(first, static_cast<std::size_t>(bytes + count - first));
    return {frame, frame.size() >= 3 ? qx::HexPairValue(frame[1], frame[2]) : -1};
}

// What received bytes, which may hold garbage before the frame, mean.
inline qx::ParsedReply ParseReply(const char *bytes, int count) {
    return qx::InterpretReply(FindReplyFrame(bytes, count));
}

}  // namespace qxtest
