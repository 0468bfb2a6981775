// SPDX-License-Identifier: Apache-2.0
#include "platform/log_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qx::platform {

// The log folder is the administrator's (the registry's) choice on Windows.
bool LogFolderUsable(const std::string &, Reasons &) { return true; }
void NoteSharedLogFolder(const std::string &, Reasons &) {}

// Text mode, as the trace has always been written on Windows ("\r\n").
bool AppendToLogFile(const std::string &path, const std::string &text, Reasons &why) {
    std::FILE *file = std::fopen(path.c_str(), "a+");
    if (file == nullptr) {
        why.add("log file " + path + " not written: " + std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    std::fclose(file);
    return written;
}

}  // namespace qx::platform
