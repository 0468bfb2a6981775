// SPDX-License-Identifier: Apache-2.0
// Which commands each service implements, in which message versions. The
// versions here are the only ones accepted and the ones Capabilities lists.
#include "handlers.h"

namespace xfs4iot {
namespace {

// The values follow the field order of CommandSpec: immediate is true and needsPad false, so these
// commands are answered even while the pad is away. A field added to the struct before forgetsPin
// would shift them.
CommandSpec Immediate(const char *interfaceName, const char *command, const char *completion, Handler handler) {
    return {interfaceName, command, completion, true, false, std::move(handler), false};
}

// The opposite pair of flags: the command waits its turn in the queue and needs the pad to be
// there.
CommandSpec Queued(const char *interfaceName, const char *command, const char *completion, Handler handler) {
    return {interfaceName, command, completion, false, true, std::move(handler), false};
}

// Works on its own copy and hands it back, so it can wrap Queued in a table line and leave the
// other commands with the flag off.
CommandSpec ForgetsPin(CommandSpec spec) {
    spec.forgetsPin = true;
    return spec;
}

// Cancel is carried out by the server itself, which knows the caller's commands.
Outcome Unreachable(CommandContext &) { return Fail("internalError"); }

void AddCommon(CommandTable &table) {
    // The first version is the command's and the second its completion's. They can differ: Status
    // is asked in 2.0 and answered in 3.0.
    table["Common.Status"] = Immediate("Common", "2.0", "3.0", CommonStatus);
    table["Common.Capabilities"] = Immediate("Common", "2.0", "3.0", CommonCapabilities);
    table["Common.Cancel"] = Immediate("Common", "2.0", "2.0", Unreachable);
    table["Common.SetVersions"] = Immediate("Common", "2.0", "2.0", CommonSetVersions);
}

CommandTable PublisherCommands() {
    CommandTable table;
    table["ServicePublisher.GetServices"] = Immediate("ServicePublisher", "2.0", "2.0", Unreachable);
    return table;
}

CommandTable PadCommands() {
    CommandTable table;
    AddCommon(table);
    table["Keyboard.GetLayout"] = Immediate("Keyboard", "2.0", "3.0", KeyboardGetLayout);
    table["Keyboard.PinEntry"] = Queued("Keyboard", "2.0", "2.0", KeyboardPinEntry);
    // Of the pad's commands only this one carries the flag, so it waits while the pad holds a PIN
    // that another connection entered.
    table["Keyboard.DataEntry"] = ForgetsPin(Queued("Keyboard", "2.0", "2.0", KeyboardDataEntry));
    // The three Reset commands of this table share one handler, so a change to PadReset changes
    // them all.
    table["Keyboard.Reset"] = Queued("Keyboard", "2.0", "2.0", PadReset);
    table["PinPad.GetPinBlock"] = Queued("PinPad", "2.0", "3.0", PinPadGetPinBlock);
    table["PinPad.Reset"] = Queued("PinPad", "2.0", "2.0", PadReset);
    table["Crypto.CryptoData"] = Queued("Crypto", "3.0", "3.0", CryptoCryptoData);
    table["Crypto.GenerateAuthentication"] = Queued("Crypto", "3.0", "3.0", CryptoGenerateAuthentication);
    table["Crypto.VerifyAuthentication"] = Queued("Crypto", "3.0", "2.0", CryptoVerifyAuthentication);
    table["KeyManagement.ImportKey"] = Queued("KeyManagement", "3.0", "3.0", KeyManagementImportKey);
    table["KeyManagement.GetKeyDetail"] = Immediate("KeyManagement", "2.0", "2.0", KeyManagementGetKeyDetail);
    table["KeyManagement.GenerateKCV"] = Queued("KeyManagement", "2.0", "3.0", KeyManagementGenerateKCV);
    table["KeyManagement.Initialization"] = Queued("KeyManagement", "3.0", "2.0", KeyManagementInitialization);
    table["KeyManagement.Reset"] = Queued("KeyManagement", "2.0", "2.0", PadReset);
    table["KeyManagement.DeleteKey"] = Queued("KeyManagement", "3.0", "2.0", KeyManagementDeleteKey);
    return table;
}

CommandTable ChipCommands() {
    CommandTable table;
    AddCommon(table);
    table["CardReader.ChipPower"] = Queued("CardReader", "2.0", "3.0", CardReaderChipPower);
    table["CardReader.ChipIO"] = Queued("CardReader", "3.0", "3.0", CardReaderChipIO);
    table["CardReader.Reset"] = Queued("CardReader", "2.0", "2.0", CardReaderReset);
    return table;
}

}  // namespace

const CommandTable &Commands(ServiceKind kind) {
    // Each table is built once, at the first call, and lives until the program ends, so callers
    // may keep references and iterators into it. C++ makes this first construction safe between
    // threads.
    static const CommandTable publisher = PublisherCommands();
    static const CommandTable pad = PadCommands();
    static const CommandTable chip = ChipCommands();
    switch (kind) {
    case ServiceKind::Publisher: return publisher;
    case ServiceKind::Pad: return pad;
    // Chip leaves the switch for the return below, which gives every path a value. With no default
    // label, a compiler can warn when a new kind is not handled.
    case ServiceKind::Chip: break;
    }
    return chip;
}

int MajorVersion(const std::string &version) {
    const auto dot = version.find('.');
    // At most six digits may stand before the dot, so stoi below cannot overflow. 3.0 gives 3; a
    // text such as 3, .5 or x.1 gives 0.
    if (dot == std::string::npos || dot == 0 || dot > 6) return 0;
    for (size_t i = 0; i < dot; ++i) {
        if (version[i] < '0' || version[i] > '9') return 0;
    }
    return std::stoi(version.substr(0, dot));
}

const std::map<std::string, std::string> &EventVersions() {
    static const std::map<std::string, std::string> versions{
        {"ServicePublisher.ServiceDetailEvent", "2.0"},
        {"Common.StatusChangedEvent", "3.0"},
        {"Keyboard.EnterDataEvent", "2.0"},
        {"Keyboard.KeyEvent", "2.0"},
    };
    return versions;
}

namespace {

// The events each interface sends, as Capabilities lists them.
std::vector<std::string> EventsOf(const std::string &interfaceName) {
    std::vector<std::string> events;
    for (const auto &[name, version] : EventVersions()) {
        // The dot is part of the comparison, so an interface whose name merely begins with the
        // same letters does not match. Keyboard gets EnterDataEvent and KeyEvent.
        if (name.compare(0, interfaceName.size() + 1, interfaceName + ".") == 0) events.push_back(name);
    }
    return events;
}

}  // namespace

Json InterfaceCapabilities(ServiceKind kind, int maximumRequests) {
    std::map<std::string, Json> interfaces;
    for (const auto &[name, spec] : Commands(kind)) {
        Json &entry = interfaces[spec.interfaceName];
        // A new map entry is null, which marks the first command of its interface. The fixed parts
        // and the events are filled in then, once, and later commands only add themselves.
        if (entry.is_null()) {
            entry = Json{{"name", spec.interfaceName}, {"commands", Json::object()}, {"events", Json::object()},
                         {"maximumRequests", maximumRequests}};
            for (const auto &event : EventsOf(spec.interfaceName)) {
                entry["events"][event] = Json{{"versions", {EventVersions().at(event)}}};
            }
        }
        entry["commands"][name] = Json{{"versions", {spec.commandVersion}}};
    }
    Json list = Json::array();
    // The map is sorted by name, so the list comes out in the same order on every call. The
    // entries can be moved because the map is not used again.
    for (auto &[name, entry] : interfaces) list.push_back(std::move(entry));
    return list;
}

}  // namespace xfs4iot
