// SPDX-License-Identifier: Apache-2.0
// Every message the service speaks, each in its one version: the commands
// (the version a client sends, the version of the completion) and the
// events. Written here once: the command table takes only these versions and
// Capabilities lists them, and the build writes the commands' versions for
// the console (its js/versions.js) from this file, so a command stays on one
// line of this form.
#pragma once

#include <string>
#include <string_view>

namespace xfs4iot {

struct CommandVersions {
    std::string_view name;
    std::string_view command;
    std::string_view completion;
};

inline constexpr CommandVersions kCommandVersions[] = {
    {"ServicePublisher.GetServices", "2.0", "2.0"},
    {"Common.Status", "2.0", "3.0"},
    {"Common.Capabilities", "2.0", "3.0"},
    {"Common.Cancel", "2.0", "2.0"},
    {"Common.SetVersions", "2.0", "2.0"},
    {"Keyboard.GetLayout", "2.0", "3.0"},
    {"Keyboard.PinEntry", "2.0", "2.0"},
    {"Keyboard.DataEntry", "2.0", "2.0"},
    {"Keyboard.Reset", "2.0", "2.0"},
    {"PinPad.GetPinBlock", "2.0", "3.0"},
    {"PinPad.GetQueryPCIPTSDeviceId", "2.0", "2.0"},
    {"PinPad.Reset", "2.0", "2.0"},
    {"Crypto.CryptoData", "3.0", "3.0"},
    {"Crypto.GenerateAuthentication", "3.0", "3.0"},
    {"Crypto.VerifyAuthentication", "3.0", "2.0"},
    {"KeyManagement.ImportKey", "3.0", "3.0"},
    {"KeyManagement.GetKeyDetail", "2.0", "2.0"},
    {"KeyManagement.GenerateKCV", "2.0", "3.0"},
    {"KeyManagement.Initialization", "3.0", "2.0"},
    {"KeyManagement.Reset", "2.0", "2.0"},
    {"KeyManagement.DeleteKey", "3.0", "2.0"},
    {"CardReader.ChipPower", "2.0", "3.0"},
    {"CardReader.ChipIO", "3.0", "3.0"},
    {"CardReader.ReadRawData", "2.0", "3.0"},
    {"CardReader.Reset", "2.0", "2.0"},
};

struct EventVersion {
    std::string_view name;
    std::string_view version;
};

inline constexpr EventVersion kEventVersions[] = {
    {"ServicePublisher.ServiceDetailEvent", "2.0"},
    {"Common.StatusChangedEvent", "3.0"},
    {"Common.ErrorEvent", "2.0"},
    {"Keyboard.EnterDataEvent", "2.0"},
    {"Keyboard.KeyEvent", "2.0"},
};

// The versions of the command `name`; null for no command of this service.
const CommandVersions *VersionsOfCommand(std::string_view name);

// The version of the event `name`; empty for no event of this service.
std::string_view VersionOfEvent(std::string_view name);

// Major version of "major.minor" (0 when it is not one).
int MajorVersion(std::string_view version);

}  // namespace xfs4iot
