#include "platform/ini_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string_view>

namespace qx::platform {
namespace {

// A settings file is small; a larger one (or a device) is read this far.
constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr std::size_t kReadChunk = 4096;

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// The whole file, read unbuffered straight into wiping memory; nothing when
// it cannot be opened.
std::optional<SecretText> ReadWhole(const std::string &path) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file || std::setvbuf(file.get(), nullptr, _IONBF, 0) != 0) return std::nullopt;
    SecretText text;
    while (text.size() < kMaxFileBytes) {
        const std::size_t had = text.size();
        text.resize(had + kReadChunk);
        const std::size_t got = std::fread(text.data() + had, 1, kReadChunk, file.get());
        text.resize(had + got);
        if (got < kReadChunk) break;
    }
    return text;
}

// The value of `key` in `section` of the text, as a view into it.
std::optional<std::string_view> FindValue(std::string_view text, std::string_view section, std::string_view key) {
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            inSection = close != std::string_view::npos && SameName(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        const auto equals = line.find('=');
        if (!inSection || equals == std::string_view::npos) continue;
        if (SameName(Trim(line.substr(0, equals)), key)) return Trim(line.substr(equals + 1));
    }
    return std::nullopt;
}

// The value as `Value` (a copy out of the wiping memory the file was read into).
template <class Value>
std::optional<Value> ReadAs(const std::string &path, const std::string &section, const std::string &key) {
    const std::optional<SecretText> text = ReadWhole(path);
    if (!text) return std::nullopt;
    const auto value = FindValue(*text, section, key);
    if (!value) return std::nullopt;
    return Value(*value);
}

}  // namespace

std::optional<std::string> ReadIniValue(const std::string &path, const std::string &section,
                                        const std::string &key) {
    return ReadAs<std::string>(path, section, key);
}

std::optional<SecretText> ReadIniSecret(const std::string &path, const std::string &section,
                                        const std::string &key) {
    return ReadAs<SecretText>(path, section, key);
}

}  // namespace qx::platform
