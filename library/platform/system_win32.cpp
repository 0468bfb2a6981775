// SPDX-License-Identifier: Apache-2.0
// Clock, message dispatch, local time, folders, settings and the module's
// identity on Windows.
#include <windows.h>

#include <direct.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/messages_win32.h"
#include "platform/platform.h"

namespace qx::platform {
namespace {

constexpr const char *kProfileFile = "C:\\system.ini";
constexpr const char *kSettingsKey = "SOFTWARE\\NBQX";
// The longest path Windows has (the \\?\ form); a folder too long for the
// file calls is refused, with the system's reason, when its files are opened.
constexpr DWORD kLogFolderBytes = 32768;

// A string value of HKLM\SOFTWARE\NBQX that fits `limit` bytes, or nothing.
// The value may be a key: it goes through wiping memory only.
bool QueryString(HKEY key, const char *name, DWORD limit, SecretText &out) {
    SecretText buffer;
    buffer.resize(limit);
    DWORD type = 0;
    DWORD size = limit;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()), &size) != ERROR_SUCCESS) {
        return false;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // The stored text need not be terminated; the spare byte terminates it.
    out.assign(buffer.c_str());
    return true;
}

HMODULE OwnModule() {
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(&OwnModule), &module)) return nullptr;
    return module;
}

}  // namespace

void DispatchOneMessage() {
    MSG message;
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return;
    if (message.message == WM_QUIT) {
        // The caller's own message loop must still see that it is to end.
        PostQuitMessage(static_cast<int>(message.wParam));
        return;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
}

namespace {

class Win32Clock final : public Clock {
public:
    std::uint32_t nowMs() override { return GetTickCount(); }
    void sleepMs(std::uint32_t ms) override { Sleep(ms); }
};

}  // namespace

Clock &SystemClock() {
    static Win32Clock clock;
    return clock;
}

void PumpMessagesOnce() {
    DispatchOneMessage();
    CallIdleHook();
}

LocalTime Now() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

bool PathExists(const std::string &path) {
    return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeFolder(const std::string &path) {
    if (!path.empty()) _mkdir(path.c_str());
}

char FolderSeparator() { return '\\'; }

int ReadLogLevel(Reasons &) { return static_cast<int>(GetPrivateProfileIntA("DEBUGTRACE", "DEBUG", 0, kProfileFile)); }

// A missing key is created (empty) on first use, so it is there to be filled
// in; a process without the right to create it just uses the default.
std::string ReadLogFolder(const std::string &fallback, Reasons &) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kSettingsKey, &key) == ERROR_SUCCESS) RegCloseKey(key);
        return fallback;
    }
    SecretText folder;
    const bool found = QueryString(key, "LOGPATH", kLogFolderBytes, folder);
    RegCloseKey(key);
    return found ? std::string(folder.view()) : fallback;
}

std::string DefaultLogFolder() { return "c:\\nbqx\\trace\\"; }

SecretText ReadLibrarySetting(const std::string &name, const std::string &fallback, Reasons &) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return SecretText(fallback);
    }
    SecretText value;
    const bool found = QueryString(key, name.c_str(), 1024, value);
    RegCloseKey(key);
    return found && !value.empty() ? std::move(value) : SecretText(fallback);
}

std::string ModulePath() {
    const HMODULE module = OwnModule();
    if (module == nullptr) return {};
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) return std::string(path.data(), length);
        path.resize(path.size() * 2);  // cut short: try a larger buffer
        if (path.size() > 32768) return {};
    }
}

// The product version of the module's version resource, "%d.%d.%d.%d".
std::string ModuleVersion() {
    const std::string path = ModulePath();
    if (path.empty()) return {};
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) return {};
    std::vector<char> info(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data())) return {};
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedSize = 0;
    if (!VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &fixedSize) || fixed == nullptr ||
        fixedSize < sizeof(VS_FIXEDFILEINFO)) {
        return {};
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(HIWORD(fixed->dwProductVersionMS)),
                  static_cast<int>(LOWORD(fixed->dwProductVersionMS)),
                  static_cast<int>(HIWORD(fixed->dwProductVersionLS)),
                  static_cast<int>(LOWORD(fixed->dwProductVersionLS)));
    return text;
}

}  // namespace qx::platform
