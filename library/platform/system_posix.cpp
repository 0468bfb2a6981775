// SPDX-License-Identifier: Apache-2.0
// Clock, local time, folders, settings and the module's identity on POSIX.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/port_names.h"
#include "platform/settings_file.h"
#include "qx_version.h"

namespace qx::platform {

namespace {

// The monotonic clock, so that a change of the wall clock moves no deadline.
class PosixClock final : public Clock {
public:
    std::uint32_t nowMs() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The sum is made in 64 bits and then cut to 32, so the count wraps about every 49.7 days.
        // Only unsigned differences mean anything: from 4294967290 to 10 is 16 ms.
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                          static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
    }

    void sleepMs(std::uint32_t ms) override {
        timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        // A signal ends nanosleep early and leaves the unslept rest in `wait`, so each further
        // turn sleeps only what is still due.
        while (nanosleep(&wait, &wait) != 0) {
        }
    }
};

}  // namespace

Clock &SystemClock() {
    static PosixClock clock;
    return clock;
}

// There is no window message queue here: only the caller's idle hook runs.
void PumpMessagesOnce() { CallIdleHook(); }

LocalTime Now() {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // tm_mon counts from 0, so January becomes 1; microseconds are cut to 0 to 999 ms.
    return {local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
            static_cast<int>(now.tv_usec / 1000)};
}

bool PathExists(const std::string &path) {
    struct stat info {};
    // stat follows links, so a link whose target is gone counts as missing.
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

void MakeFolder(const std::string &path) {
    // Only the last folder of the path is made, so its parent must exist already. The result is
    // dropped: a folder that is already there is no error.
    if (!path.empty()) mkdir(path.c_str(), 0700);  // logs hold card data: the owner's only
}

char FolderSeparator() { return '/'; }

std::string SettingsFilePath() {
    const char *path = std::getenv("QX_EPP_CONFIG");
    return (path && *path) ? path : "/etc/qx_epp/qx_epp.ini";
}

int ReadLogLevel(Reasons &why) {
    const auto value = ReadSettingsValue("DEBUGTRACE", "DEBUG", why);
    if (!value) return 0;
    char *end = nullptr;
    const long level = std::strtol(value->c_str(), &end, 10);
    // `end` stays at the start when no digits were found, which gives level 0; "2x" still gives 2.
    return end == value->c_str() ? 0 : static_cast<int>(level);
}

std::string ReadLogFolder(const std::string &fallback, Reasons &why) {
    const auto value = ReadSettingsValue("NBQX", "LOGPATH", why);
    // Any length: a folder longer than the system takes is refused, with the
    // system's reason, when its files are opened.
    if (!value || value->empty()) return fallback;
    return *value;
}

std::string DefaultLogFolder() {
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && *state) {
        return std::string(state) + "/qx_epp/trace/";
    }
    if (const char *home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.local/state/qx_epp/trace/";
    }
    return FallbackFolder() + "/trace/";
}

SecretText ReadLibrarySetting(const std::string &name, const std::string &fallback, Reasons &why) {
    auto value = ReadSettingsSecret("QX_EPP", name, why);
    // An empty entry counts as a missing one, so the file cannot set a value to nothing.
    return (value && !value->empty()) ? std::move(*value) : SecretText(fallback);
}

std::string RunFolder() {
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::string(runtime) + "/qx_epp";
    }
    return FallbackFolder();
}

std::string FallbackFolder() { return "/tmp/qx_epp-" + std::to_string(getuid()); }

bool IsPrivateFolder(const std::string &folder) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return false;
    // lstat does not follow a link, so a link planted under this name in /tmp fails the folder
    // test even if it points to a folder of ours.
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string ModeText(mode_t mode) {
    char text[8];
    // The mask drops the file type but keeps the set-id and sticky bits: 0100644 shows as 0644,
    // 041777 as 1777.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string ResolvePortPath(int port, const std::function<std::string(const std::string &)> &getEnv, Reasons &why) {
    if (port < 1) return {};
    const std::string name = "COM" + std::to_string(port);
    // A path from the environment ends the search before the settings file is read, so `why` then
    // gets nothing about that file.
    if (std::string fromEnv = getEnv("QX_EPP_" + name); !fromEnv.empty()) return fromEnv;
    if (auto fromSettings = ReadSettingsValue("PORTS", name, why); fromSettings && !fromSettings->empty()) {
        return *fromSettings;
    }
    const std::string folder = RunFolder();
    const std::string link = folder + "/" + name;
    if (IsPrivateFolder(folder) && PathExists(link)) return link;
    // Device numbers start at 0: port 3 without any other entry opens /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::string ModulePath() {
    Dl_info info{};
    // The address of a function in this module makes dladdr name the file that holds this code,
    // which for a shared library is not the program. It returns 0 on failure.
    if (dladdr(reinterpret_cast<const void *>(&ModulePath), &info) == 0 || info.dli_fname == nullptr) return {};
    char resolved[4096];
    if (realpath(info.dli_fname, resolved) != nullptr) return resolved;
    return info.dli_fname;
}

std::string ModuleVersion() { return QX_EPP_VERSION_TEXT; }

}  // namespace qx::platform
