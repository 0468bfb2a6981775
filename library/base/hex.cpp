// SPDX-License-Identifier: Apache-2.0
#include "base/hex.h"

#include <cstring>

namespace qx {

// The -1 keeps a character that is no digit apart from the digit 0; HexPairValue passes it on,
// while HexByteAt turns it into 0.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int HexPairValue(char high, char low) {
    const int h = HexDigitValue(high);
    const int l = HexDigitValue(low);
    return h < 0 || l < 0 ? -1 : h * 16 + l;
}

std::uint8_t HexByteAt(std::string_view hex, std::size_t index) {
    // Both characters of the pair must exist: in "ABC", index 1 would need characters 2 and 3, so
    // it gives 0 and the lone C is ignored.
    if (2 * index + 1 >= hex.size()) return 0;
    const int high = HexDigitValue(hex[2 * index]);
    const int low = HexDigitValue(hex[2 * index + 1]);
    return static_cast<std::uint8_t>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
}

// Stricter than HexDigitValue: lower-case a-f is refused here, though the converters below accept
// it.
short IsHexText(const char *text) {
    if (text == nullptr) return -6;
    for (const char *p = text; *p != '\0'; ++p) {
        const bool digit = *p >= '0' && *p <= '9';
        const bool upper = *p >= 'A' && *p <= 'F';
        if (!digit && !upper) return -6;
    }
    return 0;
}

void HexToBytes(std::string_view hex, int width, std::uint8_t *out) {
    if (out == nullptr) return;
    // A negative width would turn into a huge size in the casts below.
    if (width < 0) width = 0;
    std::string fitted(hex.substr(0, static_cast<std::size_t>(width)));
    fitted.resize(static_cast<std::size_t>(width), '0');
    // The F completes the last pair of an odd width: "1A2" at width 3 becomes "1A2F" and gives 1A
    // 2F. At an even width the pair count rounds down and leaves it out. Short text has already
    // been filled with '0' on the right.
    fitted.push_back('F');
    const int pairs = (width + 1) / 2;
    for (int i = 0; i < pairs; ++i) out[i] = HexByteAt(fitted, static_cast<std::size_t>(i));
    out[pairs] = 0;
}

std::string BytesToHex(const std::uint8_t *bytes, int count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    if (bytes == nullptr || count <= 0) return text;
    text.reserve(static_cast<std::size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

std::uint8_t FrameChecksum(std::string_view hex, int n) {
    std::uint8_t sum = 0;
    // Stops before an incomplete pair. For "0A0B0C" and n = 3: 0A ^ 0B = 01, then 01 ^ 0C = 0D.
    for (int i = 0; i < n && static_cast<std::size_t>(2 * i + 1) < hex.size(); ++i) {
        sum ^= HexByteAt(hex, static_cast<std::size_t>(i));
    }
    return sum;
}

std::uint8_t XorBytes(const std::uint8_t *bytes, int count) {
    std::uint8_t sum = 0;
    for (int i = 0; bytes != nullptr && i < count; ++i) sum ^= bytes[i];
    return sum;
}

void CopyOut(char *buffer, std::size_t size, std::string_view text) {
    if (buffer == nullptr || size == 0) return;
    // One byte is kept for the terminator: a size of 4 takes three characters. The check above
    // rules out size 0, where size - 1 would wrap.
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    text.copy(buffer, n);  // an empty view may have no data pointer at all
    buffer[n] = '\0';
}

}  // namespace qx
