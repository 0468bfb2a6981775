// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace qxsim {

// A whole decimal number from least to most, nothing before or after it:
// "3x", "-1", "+1", " 1" and "" are not numbers here.
inline std::optional<unsigned long> ParseWholeNumber(std::string_view text, unsigned long least, unsigned long most) {
    unsigned long value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < least || value > most) return std::nullopt;
    return value;
}

}  // namespace qxsim
