// SPDX-License-Identifier: Apache-2.0
// Where the parts of a reply frame lie in the bytes received: the start
// byte, LL, the status SS, the data and two checksum characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace qx {

struct ReplyFrame {
    static constexpr char kStartByte = 0x02;
    static constexpr std::size_t kStatusOffset = 3;
    static constexpr std::size_t kDataOffset = 5;

    // From the start byte to the last byte received; empty when no start byte came.
    std::string_view bytes;
    // LL, the number of status and data bytes; -1 when it is not two hex digits.
    int length = -1;

    // SS, or empty when the frame ends before it.
    std::string_view status() const;
    // The number of data characters LL announces.
    std::size_t announcedDataChars() const;
    // Whether every byte LL announces and the two checksum characters came.
    bool complete() const;
    // Whether the two characters after the data are the XOR of LL, SS and
    // the data bytes. False for a frame that stops short of them.
    bool checksumMatches() const;
};

}  // namespace qx
