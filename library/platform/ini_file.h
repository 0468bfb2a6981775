// SPDX-License-Identifier: Apache-2.0
// A small reader for INI text: "[section]" headers and "key=value" lines.
// It makes no copy of the text: the file may hold keys.
#pragma once

#include <optional>
#include <string_view>

namespace qx::platform {

// The value of `key` in `section` of the INI text, as a view into the text,
// or nothing when the section or the key is missing. Names compare without
// regard to case; blanks around names and values are dropped; ';' and '#'
// start comments.
std::optional<std::string_view> FindIniValue(std::string_view text, std::string_view section, std::string_view key);

}  // namespace qx::platform
