// SPDX-License-Identifier: Apache-2.0
#include "platform/log_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/last_error.h"

namespace qx::platform {

// The log folder is the administrator's (the registry's) choice on Windows.
bool LogFolderUsable(const std::string &) { return true; }
void NoteSharedLogFolder(const std::string &) {}

// Text mode, as the trace has always been written on Windows ("\r\n").
bool AppendToLogFile(const std::string &path, const std::string &text) {
    std::FILE *file = std::fopen(path.c_str(), "a+");
    if (file == nullptr) {
        ReportError("log file " + path + " not written: " + std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    std::fclose(file);
    return written;
}

}  // namespace qx::platform
