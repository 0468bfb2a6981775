// A small reader for INI files: "[section]" headers and "key=value" lines.
#pragma once

#include <optional>
#include <string>

#include "link/secret_text.h"

namespace qx::platform {

// The value of `key` in `section` of the file at `path`, or nothing when the
// file, the section or the key is missing. Names compare without regard to
// case; blanks around names and values are dropped; ';' and '#' start comments.
// The file may hold keys, whatever is asked for: it is read through wiping
// memory only, and the buffers the C library would keep are not used.
std::optional<std::string> ReadIniValue(const std::string &path, const std::string &section,
                                        const std::string &key);
// The same for a value that is itself a secret.
std::optional<SecretText> ReadIniSecret(const std::string &path, const std::string &section,
                                        const std::string &key);

}  // namespace qx::platform
