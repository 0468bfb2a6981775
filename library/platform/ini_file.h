// A small reader for INI files: "[section]" headers and "key=value" lines.
#pragma once

#include <optional>
#include <string>

namespace qx::platform {

// The value of `key` in `section` of the file at `path`, or nothing when the
// file, the section or the key is missing. Names compare without regard to
// case; blanks around names and values are dropped; ';' and '#' start comments.
std::optional<std::string> ReadIniValue(const std::string &path, const std::string &section,
                                        const std::string &key);

}  // namespace qx::platform
