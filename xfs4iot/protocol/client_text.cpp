// SPDX-License-Identifier: Apache-2.0
#include "protocol/client_text.h"

namespace xfs4iot {

// Both functions bound a client's text by bytes: one backs off to a whole UTF-8 character, the
// other cuts anywhere because it escapes what is not plain ASCII.
std::string Cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t end = limit;
    // Back over continuation bytes to the start of the sequence that crosses the limit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::string Loggable(std::string_view text, std::size_t limit) {
    static const char digits[] = "0123456789abcdef";
    const std::string_view shown = text.substr(0, limit);
    std::string line;
    line.reserve(shown.size() + 3);
    for (const unsigned char byte : shown) {
        // The backslash is escaped too, so a literal \x0a from a client cannot pass for an escaped
        // line break. The limit counts input bytes: 64 can become 259 characters.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            line += static_cast<char>(byte);
        } else {
            line += "\\x";
            line += digits[byte >> 4];
            line += digits[byte & 15];
        }
    }
    if (text.size() > limit) line += "...";
    return line;
}

}  // namespace xfs4iot
