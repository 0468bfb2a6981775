// SPDX-License-Identifier: Apache-2.0
// Hex text for the whole simulator: the line's frames, the state file, the
// settings file, the fault that spoils a status. Upper case out, either case in.
#pragma once

#include "qxsim/pad_types.h"

#include <optional>
#include <string>
#include <string_view>

namespace qxsim::hex {

// 0-15, or -1 for a character that is no hex digit.
constexpr int DigitValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The byte two digits spell, or -1 when either is no hex digit.
constexpr int PairValue(std::uint8_t high, std::uint8_t low) {
    const int h = DigitValue(high), l = DigitValue(low);
    return h < 0 || l < 0 ? -1 : h << 4 | l;
}

constexpr char Digit(unsigned value) { return "0123456789ABCDEF"[value & 0x0F]; }

// Appends the byte's two digits to text or to a frame being built.
template <typename Out>
void Append(Out &out, std::uint8_t byte) {
    out.push_back(static_cast<typename Out::value_type>(Digit(byte >> 4)));
    out.push_back(static_cast<typename Out::value_type>(Digit(byte)));
}

inline std::string Text(ByteView bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (std::uint8_t b : bytes) Append(out, b);
    return out;
}

// The bytes of an even number of hex digits and nothing else; nullopt otherwise.
// The result is sized once, so a key parsed here can be handed to SecretBytes
// with no copy left behind.
inline std::optional<Bytes> Parse(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int value = PairValue(static_cast<std::uint8_t>(text[i]), static_cast<std::uint8_t>(text[i + 1]));
        if (value < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

}  // namespace qxsim::hex
