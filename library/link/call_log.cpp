#include "link/call_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "link/hex.h"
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
    const std::string folder = platform::ReadLogFolder(platform::DefaultLogFolder());
    if (!platform::LogFolderUsable(folder)) return;
    MakeFolderPath(folder);
    const std::string name = folder + Format("%s%02d%02d.%s", kind, t.month, t.day, extension);
    platform::AppendToLogFile(name, text);
}

void AppendHexBytes(std::string &record, const std::uint8_t *bytes, int count) {
    for (int i = 0; i < count; ++i) {
        if (i > 0 && i % kHexBytesPerLine == 0) record += "\r\n\t\t\t";
        record += Format("%02X ", bytes[i]);
    }
}

// Key material never reaches the trace: the key field of a master key load
// and the access codes of the two binary frames are masked.
std::vector<std::uint8_t> MaskedFrame(const std::uint8_t *frame, int length) {
    std::vector<std::uint8_t> copy(frame, frame + length);
    auto mask = [&copy](int from, int to) {
        for (int i = from; i < to && i < static_cast<int>(copy.size()); ++i) copy[i] = '*';
    };
    if (length >= 10 && copy[0] == 0x02 && copy[3] == '3' && copy[4] == '2') {
        mask(7, length - 3);  // after the key number, up to the checksum
    } else if (length >= 6 && copy[0] == 0x07 && copy[1] == 0x1C) {
        mask(2, 6);
    } else if (length >= 5 && copy[0] == 0x07 && copy[1] == 0x0C) {
        mask(2, 5);
    }
    return copy;
}

bool TraceEnabled() { return platform::ReadLogLevel() >= 10; }

// The reply bytes, with the card's answer to a key transformation masked: the
// data of the reply frame but its last four characters (the status word).
std::string MaskedReply(const char *bytes, int count, const std::uint8_t *request, int requestLength) {
    std::string copy(bytes, static_cast<std::size_t>(count));
    const std::string sent(reinterpret_cast<const char *>(request), static_cast<std::size_t>(std::max(requestLength, 0)));
    if (sent.size() < 11 || sent[0] != 0x02 || sent.compare(3, 2, "48") != 0 ||
        !IsKeyTransformApdu(sent.substr(5, 6).c_str())) {
        return copy;
    }
    const std::size_t start = copy.find('\x02');
    if (start == std::string::npos || copy.size() < start + 5) return copy;
    const int high = HexDigitValue(copy[start + 1]);
    const int low = HexDigitValue(copy[start + 2]);
    if (high < 0 || low < 0) return copy;
    const std::size_t dataChars = 2 * static_cast<std::size_t>(std::max(high * 16 + low - 1, 0));
    const std::size_t from = start + 5;
    const std::size_t to = std::min(from + (dataChars > 4 ? dataChars - 4 : 0), copy.size());
    for (std::size_t i = from; i < to; ++i) copy[i] = '*';
    return copy;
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

void CallLog(int level, const std::string &text) {
    const int logLevel = platform::ReadLogLevel();
    if (logLevel != level && logLevel != level + 10) return;
    const platform::LocalTime now = platform::Now();
    std::string line = Stamp(now, "    ") + text + "\n";
    if (line.size() > kLineBufferSize - 1) line.resize(kLineBufferSize - 1);
    AppendToDayFile("Para", "log", now, line);
}

std::string SentRecord(const std::uint8_t *frame, int length, const std::string &stamp) {
    const std::vector<std::uint8_t> masked = MaskedFrame(frame, length);
    // The text line stops at the first NUL byte, as the frame's text would.
    const std::string text(masked.begin(), std::find(masked.begin(), masked.end(), 0));
    std::string record = stamp + "Send[ASC]=" + text + "\n" + stamp + "Send[BCD]=";
    AppendHexBytes(record, masked.data(), static_cast<int>(masked.size()));
    return record + "\n";
}

std::string ReceivedRecord(const char *bytes, int count, const std::string &stamp) {
    const std::string text(bytes, strnlen(bytes, static_cast<std::size_t>(count < 0 ? 0 : count)));
    std::string record = stamp + "Recv[ASC]=" + text + "\n" + stamp + "Recv[BCD]=";
    AppendHexBytes(record, reinterpret_cast<const std::uint8_t *>(bytes), count);
    return record + "\n\n";
}

int WireTraceSent(const std::uint8_t *frame, int length) {
    const platform::LocalTime now = platform::Now();
    if (!TraceEnabled() || frame == nullptr || length < 0) return 0;
    AppendToDayFile("Log", "txt", now, SentRecord(frame, length, Stamp(now, "  ")));
    return 1;
}

int WireTraceNote(const std::string &sentence) {
    const platform::LocalTime now = platform::Now();
    if (!TraceEnabled()) return 0;
    AppendToDayFile("Log", "txt", now, Stamp(now, "  ") + sentence + "\n");
    return 1;
}

bool IsKeyTransformApdu(const char *apduHex) {
    return apduHex != nullptr && std::strncmp(apduHex, "008801", 6) == 0;
}

std::string MaskedCardResponse(const std::string &response) {
    std::string masked = response;
    for (std::size_t i = 0; i + 4 < masked.size(); ++i) masked[i] = '*';
    return masked;
}

int WireTraceReply(const char *bytes, int count, const std::uint8_t *request, int requestLength) {
    if (bytes == nullptr || count < 0 || request == nullptr) return WireTraceReceived(bytes, count);
    const std::string masked = MaskedReply(bytes, count, request, requestLength);
    return WireTraceReceived(masked.c_str(), count);
}

int WireTraceReceived(const char *bytes, int count) {
    const platform::LocalTime now = platform::Now();
    if (!TraceEnabled() || bytes == nullptr || count < 0) return 0;
    AppendToDayFile("Log", "txt", now, ReceivedRecord(bytes, count, Stamp(now, "  ")));
    return 1;
}

}  // namespace qx
