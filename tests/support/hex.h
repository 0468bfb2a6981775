// SPDX-License-Identifier: Apache-2.0
// Hex text for the tests, the fuzz targets, the soak and the benchmarks; kept
// apart from the library's own helper so that a test does not check the
// library against itself. A fixture with a typo in its hex throws rather than
// turning quietly into other bytes.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qxtest {

using Bytes = std::vector<std::uint8_t>;

constexpr char HexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0x0F]; }

// 0-15, or -1 for a character that is no hex digit.
constexpr int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Hex digits of either case, spaces between them allowed ("02 0123...").
inline Bytes FromHex(std::string_view hex) {
    Bytes out;
    int high = -1;
    for (char c : hex) {
        if (c == ' ') continue;
        const int value = HexValue(c);
        if (value < 0) throw std::invalid_argument("not hex: " + std::string(hex));
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits: " + std::string(hex));
    return out;
}

// Upper-case digits.
inline std::string ToHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        out += HexDigit(b >> 4);
        out += HexDigit(b);
    }
    return out;
}
inline std::string ToHex(const Bytes &bytes) { return ToHex(std::span<const std::uint8_t>(bytes)); }

// Text as the hex digits of its character codes: "12" gives "3132".
inline std::string AsciiHex(std::string_view text) {
    return ToHex({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
}

// `digits` hex digits, each from the low four bits of what `next` returns (a
// random generator, a fuzzer's input).
template <typename Next>
std::string HexText(std::size_t digits, Next &&next) {
    std::string out(digits, '0');
    for (char &c : out) c = HexDigit(static_cast<unsigned>(next()));
    return out;
}

// `digits` hex digits that differ from block to block, the same on every run.
inline std::string SampleHex(std::size_t digits) {
    std::size_t i = 0;
    return HexText(digits, [&i] {
        const std::size_t n = i++;
        return n * 7 + n / 16;
    });
}

}  // namespace qxtest
