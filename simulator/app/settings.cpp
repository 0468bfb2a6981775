#include "settings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace qxsim::app {
namespace {

std::string Trim(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string Lower(std::string text) {
    for (auto &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Names in lower case, from the one section.
std::map<std::string, std::string> ReadSection(const std::string &path, const std::string &section) {
    std::map<std::string, std::string> values;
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
        if (current == section && equals != std::string::npos)
            values[Lower(Trim(line.substr(0, equals)))] = Trim(line.substr(equals + 1));
    }
    return values;
}

bool IsHex(const std::string &text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

Bytes FromHex(const std::string &text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

ModelOptions ModelOptionsFromSettings(unsigned seed, std::ostream &warnings) {
    ModelOptions options;
    options.seed = seed;
    const char *configured = std::getenv("QX_EPP_CONFIG");
    const std::string path = configured && *configured ? configured : "/etc/qx_epp/qx_epp.ini";
    const auto values = ReadSection(path, "qx_epp");
    auto take = [&](const char *name, std::size_t digits, auto apply) {
        auto found = values.find(Lower(name));
        if (found == values.end()) return;
        if (IsHex(found->second, digits)) apply(found->second);
        else warnings << "qx-epp-sim: setting " << name << " is not " << digits << " hex digits; the default is used\n";
    };
    take("SamHostKey", 32, [&](const std::string &v) { options.samHostKeyHex = v; });
    take("KeyCodeAccessCode", 8, [&](const std::string &v) { options.keyCodeAccess = FromHex(v); });
    take("SerialAccessCode", 6, [&](const std::string &v) { options.serialAccess = FromHex(v); });
    return options;
}

}  // namespace qxsim::app
