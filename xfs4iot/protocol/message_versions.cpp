// SPDX-License-Identifier: Apache-2.0
#include "protocol/message_versions.h"

namespace xfs4iot {

const CommandVersions *VersionsOfCommand(std::string_view name) {
    for (const auto &command : kCommandVersions) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// Job::event takes the empty answer as an unknown event and throws.
std::string_view VersionOfEvent(std::string_view name) {
    for (const auto &event : kEventVersions) {
        if (event.name == name) return event.version;
    }
    return {};
}

int MajorVersion(std::string_view version) {
    const auto dot = version.find('.');
    // At most six digits may stand before the dot, so `major` stays within 999999 and cannot
    // overflow. "12.4" gives 12; what follows the dot is not looked at.
    if (dot == std::string_view::npos || dot == 0 || dot > 6) return 0;
    int major = 0;
    for (const char digit : version.substr(0, dot)) {
        if (digit < '0' || digit > '9') return 0;
        major = major * 10 + (digit - '0');
    }
    return major;
}

}  // namespace xfs4iot
