// SPDX-License-Identifier: Apache-2.0
// How the library's log files are written: a folder of its own that nobody
// else can reach, files that only their owner can read.
#pragma once

#include <string>

#include "base/reasons.h"

namespace qx::platform {

// False, with the reason in `why`, when the log folder `folder` must not be
// used. On POSIX the folder in /tmp that stands in when no home is known
// (/tmp/qx_epp-<uid>/...) is created 0700 and then used only when it is a
// real folder of the user's that nobody else can reach, as the simulator's
// run folder is.
bool LogFolderUsable(const std::string &folder, Reasons &why);

// Says so in `why` when others can write to the folder the files of prefix
// `folder` go in: they could remove or rename the logs, though never write
// through them. The logs are written all the same.
void NoteSharedLogFolder(const std::string &folder, Reasons &why);

// Appends `text` to the log file at `path`: false, with the reason in `why`,
// when nothing was written. On POSIX a new file is created 0600, and a
// symbolic link, another user's file, a file with a second name (a hard link)
// or anything but a regular file is refused.
bool AppendToLogFile(const std::string &path, const std::string &text, Reasons &why);

}  // namespace qx::platform
