#include "platform/ini_file.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>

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

// Calls `visit` with the key and value of every entry of `section`, in
// order, until it returns true; true when it did.
bool FindInSection(const std::string &text, const std::string &section,
                   const std::function<bool(const std::string &key, const std::string &value)> &visit) {
    std::istringstream lines(text);
    bool inSection = false;
    std::string line;
    while (std::getline(lines, line)) {
        const std::string entry = Trim(line);
        if (entry.empty() || entry[0] == ';' || entry[0] == '#') continue;
        if (entry.front() == '[') {
            const auto close = entry.find(']');
            inSection = close != std::string::npos && SameName(Trim(entry.substr(1, close - 1)), section);
            continue;
        }
        const auto equals = entry.find('=');
        if (!inSection || equals == std::string::npos) continue;
        if (visit(Trim(entry.substr(0, equals)), Trim(entry.substr(equals + 1)))) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> FindIniValue(const std::string &text, const std::string &section,
                                        const std::string &key) {
    std::optional<std::string> found;
    FindInSection(text, section, [&](const std::string &name, const std::string &value) {
        if (SameName(name, key)) found = value;
        return found.has_value();
    });
    return found;
}

bool IniSectionHasValue(const std::string &text, const std::string &section) {
    return FindInSection(text, section, [](const std::string &, const std::string &value) { return !value.empty(); });
}

}  // namespace qx::platform
