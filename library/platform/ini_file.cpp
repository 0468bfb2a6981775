// SPDX-License-Identifier: Apache-2.0
#include "platform/ini_file.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace qx::platform {
namespace {

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // For blank text `first` is npos, and substr would throw on it.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    // The sizes must be compared first, since std::equal reads `b` for as long as `a` lasts. The
    // unsigned char parameters keep bytes above 127 from reaching tolower as negative numbers,
    // which is undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Calls `visit` with the key and value of every entry of `section`, in
// order, until it returns true; true when it did.
bool FindInSection(std::string_view text, std::string_view section,
                   const std::function<bool(std::string_view key, std::string_view value)> &visit) {
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view entry = Trim(text.substr(0, end));
        // The last line may lack a newline: for "a=1" `end` is 3, and end + 1 is cut back to 3,
        // which empties the text and ends the loop.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (entry.empty() || entry[0] == ';' || entry[0] == '#') continue;
        if (entry.front() == '[') {
            const auto close = entry.find(']');
            // A header without ']' matches no section, so the entries after it are skipped up to
            // the next header.
            inSection = close != std::string_view::npos && SameName(Trim(entry.substr(1, close - 1)), section);
            continue;
        }
        // The first '=' splits the entry, so a value may hold more of them.
        const auto equals = entry.find('=');
        if (!inSection || equals == std::string_view::npos) continue;
        if (visit(Trim(entry.substr(0, equals)), Trim(entry.substr(equals + 1)))) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string_view> FindIniValue(std::string_view text, std::string_view section, std::string_view key) {
    std::optional<std::string_view> found;
    FindInSection(text, section, [&](std::string_view name, std::string_view value) {
        // The first of several equal keys wins, and "key=" counts as found, with an empty value.
        if (SameName(name, key)) found = value;
        return found.has_value();
    });
    return found;
}

}  // namespace qx::platform
