// SPDX-License-Identifier: Apache-2.0
// Hex-text helpers every floor of the library uses: the calls check and
// convert their arguments with them, the line builds and reads frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

// 0 when every character is 0-9 or A-F (the empty text passes), else -6.
// A missing text is not hex text: -6 as well.
short IsHexText(const char *text);

// Fits `hex` to exactly `width` characters, appends 'F' and converts
// (width + 1) / 2 pairs into `out`, then writes a terminating 0 byte.
// `out` holds (width + 1) / 2 + 1 bytes.
void HexToBytes(std::string_view hex, int width, std::uint8_t *out);

// Each byte as two upper-case hex digits; empty for a count of 0 or less.
std::string BytesToHex(const std::uint8_t *bytes, int count);

// The XOR of n bytes read from pairs of hex characters (either case); 0 for
// n below 1. Reads no further than the text goes.
std::uint8_t FrameChecksum(std::string_view hex, int n);

// The XOR of count raw bytes; 0 for a count of 0 or less.
std::uint8_t XorBytes(const std::uint8_t *bytes, int count);

// The value of one hex digit (either case), or -1.
int HexDigitValue(char c);

// The value of two hex digits (either case), or -1 when either is not one.
int HexPairValue(char high, char low);

// Byte `index` of a hex text: the value of characters 2 * index and
// 2 * index + 1 (either case; a character that is no digit counts as 0), or 0
// when the text ends before them.
std::uint8_t HexByteAt(std::string_view hex, std::size_t index);

// Copies `text` into a caller's buffer of `size` bytes with a terminator.
// Text that does not fit is cut. Nothing happens for a null buffer.
void CopyOut(char *buffer, std::size_t size, std::string_view text);

}  // namespace qx
