// SPDX-License-Identifier: Apache-2.0
// The settings file on POSIX, read only when it can be trusted.
#pragma once

#include <optional>
#include <string>

#include "base/reasons.h"
#include "base/secret_text.h"

namespace qx::platform {

// The text of the settings file (SettingsFilePath()), or nothing when it is
// missing or must be ignored. As sshd treats its files, the file is ignored
// as a whole when anyone but root and the user the library runs as could
// change it: when it or a folder above it belongs to another user, or when
// its group or others may write to it or to such a folder (a folder with the
// sticky bit, such as /tmp, is safe). A file that others may read while
// section [QX_EPP] gives the library's keys is used but reported. Reasons go
// to `why`. The file may hold keys: it is read straight into wiping
// memory, whatever value is wanted from it.
std::optional<SecretText> ReadTrustedSettings(Reasons &why);

// The value of `key` in `section` of the trusted settings file.
std::optional<std::string> ReadSettingsValue(const std::string &section, const std::string &key, Reasons &why);
// The same for a value that is a secret (a key of the library's own).
std::optional<SecretText> ReadSettingsSecret(const std::string &section, const std::string &key, Reasons &why);

}  // namespace qx::platform
