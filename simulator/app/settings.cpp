// SPDX-License-Identifier: Apache-2.0
#include "settings.h"

#include "qxsim/hex.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace qxsim::app {
namespace {

// Text of nothing but blanks gives an empty string. For " ab " first is 1 and the last position 2,
// so 2 - 1 + 1 = 2 characters are kept.
std::string Trim(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// tolower is undefined for negative values other than EOF, hence the cast to unsigned char for
// bytes above 127.
std::string Lower(std::string text) {
    for (auto &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Names in lower case, from the one section.
std::map<std::string, std::string> ReadSection(const std::string &path, const std::string &section) {
    std::map<std::string, std::string> values;
    // A file that cannot be opened yields no lines, so the map stays empty and the defaults hold.
    std::ifstream in(path);
    std::string line, current;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            current = Lower(line.substr(1, line.size() - 2));
            continue;
        }
        const auto equals = line.find('=');
        // section must be given in lower case, since current is. The first equals sign splits the
        // line, and a name that occurs twice keeps its later value.
        if (current == section && equals != std::string::npos)
            values[Lower(Trim(line.substr(0, equals)))] = Trim(line.substr(equals + 1));
    }
    return values;
}

}  // namespace

ModelOptions ModelOptionsFromSettings(unsigned seed, std::ostream &warnings) {
    ModelOptions options;
    options.seed = seed;
    const char *configured = std::getenv("QX_EPP_CONFIG");
    // A variable that is set but empty counts as not set.
    const std::string path = configured && *configured ? configured : "/etc/qx_epp/qx_epp.ini";
    const auto values = ReadSection(path, "qx_epp");
    // Two digits make a byte, so 32 digits must parse to 16 bytes. A name missing from the file
    // keeps its default without a warning.
    auto take = [&](const char *name, std::size_t digits, auto apply) {
        auto found = values.find(Lower(name));
        if (found == values.end()) return;
        const auto bytes = hex::Parse(found->second);
        if (bytes && bytes->size() * 2 == digits) apply(found->second, *bytes);
        else warnings << "qx-epp-sim: setting " << name << " is not " << digits << " hex digits; the default is used\n";
    };
    take("SamHostKey", 32, [&](const std::string &text, const Bytes &) { options.samHostKeyHex = text; });
    take("KeyCodeAccessCode", 8, [&](const std::string &, const Bytes &code) { options.keyCodeAccess = code; });
    take("SerialAccessCode", 6, [&](const std::string &, const Bytes &code) { options.serialAccess = code; });
    return options;
}

}  // namespace qxsim::app
