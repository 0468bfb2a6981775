// SPDX-License-Identifier: Apache-2.0
// Which device a port number opens on POSIX.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "base/reasons.h"

namespace qx::platform {

// The path of the settings file: $QX_EPP_CONFIG, else /etc/qx_epp/qx_epp.ini.
std::string SettingsFilePath();

// The per-user run folder where the simulator leaves its port links:
// $XDG_RUNTIME_DIR/qx_epp, else /tmp/qx_epp-<uid>.
std::string RunFolder();

// The folder in /tmp that stands in for the run folder and the log folder
// when the environment names none: /tmp/qx_epp-<uid>.
std::string FallbackFolder();

// True when `folder` is a real folder owned by the current user that no one
// else may write to, so a link in it can be trusted.
bool IsPrivateFolder(const std::string &folder);

// A file mode's permission bits as messages show them: four octal digits.
std::string ModeText(mode_t mode);

// Port N opens, in this order: the path in the environment variable
// QX_EPP_COM<N>; entry COM<N> of section [PORTS] of the settings file; the
// link COM<N> in the private run folder; /dev/ttyS<N-1>. Empty for N < 1.
// Why the settings file was refused goes to `why`.
std::string ResolvePortPath(int port, const std::function<std::string(const std::string &)> &getEnv, Reasons &why);

}  // namespace qx::platform
