// SPDX-License-Identifier: Apache-2.0
#include "platform/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/ini_file.h"
#include "platform/port_names.h"

namespace qx::platform {
namespace {

// A settings file is a few lines; anything larger is not one.
constexpr off_t kMaxSettingsBytes = 1 << 20;

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

std::string OwnerProblem(const std::string &what, uid_t owner) {
    return what + " belongs to uid " + std::to_string(owner) + ", not to root" +
           (geteuid() == 0 ? std::string() : " or to uid " + std::to_string(geteuid()));
}

// Why someone but root and us could replace the file through one of the
// folders that hold it: empty when nobody can.
std::string FolderProblem(const std::string &file) {
    char resolved[PATH_MAX];
    if (realpath(file.c_str(), resolved) == nullptr) return "its folder cannot be checked: " + std::string(std::strerror(errno));
    std::string folder = resolved;
    do {
        const std::size_t slash = folder.rfind('/');
        folder = slash == 0 ? "/" : folder.substr(0, slash);
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0) return "its folder " + folder + " cannot be checked";
        if (!TrustedOwner(info.st_uid)) return OwnerProblem("its folder " + folder, info.st_uid);
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
            return "others can write to its folder " + folder + " (mode " + ModeText(info.st_mode) + ")";
        }
    } while (folder != "/");
    return {};
}

// Why the open file must be ignored: empty when it may be used.
std::string FileProblem(const struct stat &info, const std::string &path) {
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    if (!TrustedOwner(info.st_uid)) return OwnerProblem("it", info.st_uid);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "users other than its owner can write to it (mode " + ModeText(info.st_mode) + ")";
    }
    if (info.st_size > kMaxSettingsBytes) return "it is larger than a settings file can be";
    return FolderProblem(path);
}

// Reads straight into the wiping text, never through a buffer of its own.
bool ReadAll(int fd, SecretText &text) {
    constexpr std::size_t kChunk = 4096;
    for (;;) {
        const std::size_t had = text.size();
        text.resize(had + kChunk);
        const ssize_t got = ::read(fd, text.data() + had, kChunk);
        text.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (text.size() > static_cast<std::size_t>(kMaxSettingsBytes)) return false;
    }
}

template <class Value>
std::optional<Value> ReadSettingAs(const std::string &section, const std::string &key, Reasons &why) {
    const std::optional<SecretText> text = ReadTrustedSettings(why);
    if (!text) return std::nullopt;
    const std::optional<std::string_view> value = FindIniValue(*text, section, key);
    if (!value) return std::nullopt;
    return Value(*value);
}

// True when [QX_EPP] gives one of the library's keys or access codes a value
// (its other settings, such as CheckReplySum, are no secret).
bool HoldsLibraryKeys(std::string_view text) {
    for (const std::string_view name : {"SamHostKey", "TransitMasterKey", "KeyCodeAccessCode", "SerialAccessCode"}) {
        const auto value = FindIniValue(text, "QX_EPP", name);
        if (value && !value->empty()) return true;
    }
    return false;
}

}  // namespace

std::optional<SecretText> ReadTrustedSettings(Reasons &why) {
    const std::string path = SettingsFilePath();
    // O_NONBLOCK: a fifo in the file's place must not hold the call up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // No file is the usual case: the library runs on its defaults.
        if (errno != ENOENT && errno != ENOTDIR) {
            why.add("settings file " + path + " not read: " + std::strerror(errno));
        }
        return std::nullopt;
    }
    struct stat info {};
    std::string problem = fstat(fd, &info) == 0 ? FileProblem(info, path) : "it cannot be checked";
    SecretText text;
    if (problem.empty() && !ReadAll(fd, text)) problem = "it cannot be read";
    ::close(fd);
    if (!problem.empty()) {
        why.add("settings file " + path + " ignored: " + problem);
        return std::nullopt;
    }
    if ((info.st_mode & S_IROTH) != 0 && HoldsLibraryKeys(text.view())) {
        why.add("settings file " + path + " holds the library's keys in [QX_EPP] and others can read it (mode " +
                ModeText(info.st_mode) + "): make it readable by its owner (and group) only");
    }
    return text;
}

std::optional<std::string> ReadSettingsValue(const std::string &section, const std::string &key, Reasons &why) {
    return ReadSettingAs<std::string>(section, key, why);
}

std::optional<SecretText> ReadSettingsSecret(const std::string &section, const std::string &key, Reasons &why) {
    return ReadSettingAs<SecretText>(section, key, why);
}

}  // namespace qx::platform
