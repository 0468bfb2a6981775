#include "platform/ini_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace qx::platform {
namespace {

std::string Trim(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool SameName(const std::string &a, const std::string &b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

std::optional<std::string> ReadIniValue(const std::string &path, const std::string &section,
                                        const std::string &key) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    bool inSection = false;
    std::string line;
    while (std::getline(file, line)) {
        const std::string text = Trim(line);
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        if (text.front() == '[') {
            const auto close = text.find(']');
            inSection = close != std::string::npos && SameName(Trim(text.substr(1, close - 1)), section);
            continue;
        }
        const auto equals = text.find('=');
        if (!inSection || equals == std::string::npos) continue;
        if (SameName(Trim(text.substr(0, equals)), key)) return Trim(text.substr(equals + 1));
    }
    return std::nullopt;
}

}  // namespace qx::platform
