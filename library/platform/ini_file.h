// A small reader for INI text: "[section]" headers and "key=value" lines.
#pragma once

#include <optional>
#include <string>

namespace qx::platform {

// The value of `key` in `section` of the INI text, or nothing when the
// section or the key is missing. Names compare without regard to case;
// blanks around names and values are dropped; ';' and '#' start comments.
std::optional<std::string> FindIniValue(const std::string &text, const std::string &section,
                                        const std::string &key);

// True when `section` of the INI text gives any key a value that is not empty.
bool IniSectionHasValue(const std::string &text, const std::string &section);

}  // namespace qx::platform
