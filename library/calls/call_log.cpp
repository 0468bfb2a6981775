// SPDX-License-Identifier: Apache-2.0
#include "calls/call_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <vector>

#include "calls/report_error.h"
#include "calls/trace_hook.h"
#include "platform/log_files.h"
#include "platform/platform.h"

namespace qx {
namespace {

constexpr std::size_t kLineBufferSize = 81920;
constexpr int kHexBytesPerLine = 40;

std::string Stamp(const platform::LocalTime &t, const char *gap) {
    return Format("%02d:%02d:%02d:%03d%s", t.hour, t.minute, t.second, t.millisecond, gap);
}

// Creates every folder along the path; an existing path is left alone.
void MakeFolderPath(const std::string &path) {
    if (path.empty() || platform::PathExists(path)) return;
    const char separator = platform::FolderSeparator();
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == separator && i > 0) platform::MakeFolder(path.substr(0, i));
    }
    if (path.back() != separator) platform::MakeFolder(path);
}

// The folder prefix is used exactly as given: "D:\logs" puts D:\logsPara0914.log beside the folder.
void AppendToDayFile(const char *kind, const char *extension, const platform::LocalTime &t,
                     const std::string &text) {
    const std::string folder = Reported(platform::ReadLogFolder, platform::DefaultLogFolder());
    if (!Reported(platform::LogFolderUsable, folder)) return;
    MakeFolderPath(folder);
    Reported(platform::NoteSharedLogFolder, folder);
    const std::string name = folder + Format("%s%02d%02d.%s", kind, t.month, t.day, extension);
    Reported(platform::AppendToLogFile, name, text);
}

void AppendHexBytes(std::string &record, const std::uint8_t *bytes, int count) {
    for (int i = 0; i < count; ++i) {
        if (i > 0 && i % kHexBytesPerLine == 0) record += "\r\n\t\t\t";
        record += Format("%02X ", bytes[i]);
    }
}

bool TraceEnabled() { return Reported(platform::ReadLogLevel) >= 10; }

// Writes a wire-trace record to the day's file when the trace level asks for
// it, and hands it to the caller's trace hook whatever the level. The record
// is built only when one of them takes it. Returns 1 when the file got it.
int Trace(const platform::LocalTime &now, const std::function<std::string()> &buildRecord) {
    const bool toFile = TraceEnabled();
    const bool toHook = TraceHookSet();
    if (!toFile && !toHook) return 0;
    const std::string record = buildRecord();
    if (toFile) AppendToDayFile("Log", "txt", now, record);
    if (toHook) DeliverToTraceHook(record);
    return toFile ? 1 : 0;
}

// The two lines of a record, its secrets masked in both: the bytes as text,
// which stops at the first NUL byte as the bytes' text would, and as hex.
std::string TraceRecord(const char *direction, const char *bytes, int count, const std::string &stamp,
                        SecretSpans secrets) {
    std::vector<char> shown(bytes, bytes + std::max(count, 0));
    MaskSecrets(shown.data(), shown.size(), secrets);
    const std::string text(shown.begin(), std::find(shown.begin(), shown.end(), '\0'));
    std::string record = stamp + direction + "[ASC]=" + text + "\n" + stamp + direction + "[BCD]=";
    AppendHexBytes(record, reinterpret_cast<const std::uint8_t *>(shown.data()), static_cast<int>(shown.size()));
    return record;
}

}  // namespace

std::string Format(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (needed > 0) {
        text.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(needed));
    }
    va_end(args);
    return text;
}

void CallLog(CallLogLevel level, const std::string &text) {
    const int logLevel = Reported(platform::ReadLogLevel);
    if (logLevel != level && logLevel != level + 10) return;
    const platform::LocalTime now = platform::Now();
    std::string line = Stamp(now, "    ") + text + "\n";
    if (line.size() > kLineBufferSize - 1) line.resize(kLineBufferSize - 1);
    AppendToDayFile("Para", "log", now, line);
}

std::string SentRecord(const std::uint8_t *frame, int length, const std::string &stamp, SecretSpans secrets) {
    return TraceRecord("Send", reinterpret_cast<const char *>(frame), length, stamp, secrets) + "\n";
}

std::string ReceivedRecord(const char *bytes, int count, const std::string &stamp, SecretSpans secrets) {
    return TraceRecord("Recv", bytes, count, stamp, secrets) + "\n\n";
}

int WireTraceSent(const std::uint8_t *frame, int length, SecretSpans secrets) {
    const platform::LocalTime now = platform::Now();
    if (frame == nullptr || length < 0) return 0;
    return Trace(now, [&] { return SentRecord(frame, length, Stamp(now, "  "), secrets); });
}

int WireTraceNote(const std::string &sentence) {
    const platform::LocalTime now = platform::Now();
    return Trace(now, [&] { return Stamp(now, "  ") + sentence + "\n"; });
}

int WireTraceReceived(const char *bytes, int count, SecretSpans secrets) {
    const platform::LocalTime now = platform::Now();
    if (bytes == nullptr || count < 0) return 0;
    return Trace(now, [&] { return ReceivedRecord(bytes, count, Stamp(now, "  "), secrets); });
}

}  // namespace qx
