// SPDX-License-Identifier: Apache-2.0
#include "platform/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/port_names.h"

namespace qx::platform {
namespace {

std::string SystemReason() { return std::strerror(errno); }

// Why `fd`, just opened for appending, must not be written: empty when it may.
std::string RefusedLogFile(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return "it cannot be checked: " + SystemReason();
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    if (info.st_uid != geteuid()) return "it belongs to uid " + std::to_string(info.st_uid);
    if (info.st_nlink != 1) return "it has another name (a hard link)";
    return {};
}

bool WriteAll(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Creates `folder` 0700 when it is missing, then says why it must not be
// used: empty when it is a real folder (not a link) of the current user that
// nobody else can reach.
std::string PrivateFolderProblem(const std::string &folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "it cannot be created: " + SystemReason();
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return "it cannot be checked: " + SystemReason();
    if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    if (info.st_uid != geteuid()) return "it belongs to uid " + std::to_string(info.st_uid);
    if ((info.st_mode & 077) != 0) return "others can reach it (mode " + ModeText(info.st_mode) + ")";
    return {};
}

}  // namespace

bool LogFolderUsable(const std::string &folder, Reasons &why) {
    const std::string fallback = FallbackFolder();
    if (folder.compare(0, fallback.size() + 1, fallback + "/") != 0) return true;
    const std::string problem = PrivateFolderProblem(fallback);
    if (problem.empty()) return true;
    why.add("log folder " + fallback + " refused: " + problem + "; no log written");
    return false;
}

void NoteSharedLogFolder(const std::string &folder, Reasons &why) {
    // The files go into the folder itself when the prefix ends with '/', and
    // beside it, into its parent, otherwise.
    const std::size_t slash = folder.rfind('/');
    const std::string home = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    struct stat info {};
    if (stat(home.c_str(), &info) != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
    why.add("log folder " + home + " can be written by others (mode " + ModeText(info.st_mode) +
            "): they can remove or rename the logs; logs written there all the same");
}

bool AppendToLogFile(const std::string &path, const std::string &text, Reasons &why) {
    // O_NONBLOCK: a fifo planted under the file's name must not stop the call.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        // ELOOP: the name is a symbolic link; ENXIO: a fifo nobody reads.
        why.add("log file " + path + " not written: " +
                (errno == ELOOP   ? std::string("it is a symbolic link")
                 : errno == ENXIO ? std::string("it is not a regular file")
                                  : SystemReason()));
        return false;
    }
    std::string problem = RefusedLogFile(fd);
    if (problem.empty() && !WriteAll(fd, text)) problem = "writing failed: " + SystemReason();
    ::close(fd);
    if (problem.empty()) return true;
    why.add("log file " + path + " not written: " + problem);
    return false;
}

}  // namespace qx::platform
