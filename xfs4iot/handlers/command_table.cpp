// SPDX-License-Identifier: Apache-2.0
#include "handlers/command_table.h"

#include <stdexcept>
#include <vector>

#include "handlers/at_once/at_once.h"
#include "handlers/queued/queued.h"
#include "protocol/message_versions.h"

namespace xfs4iot {
namespace {

// Leaves both handlers null; AtOnce and Queued each fill in one of them and pass the matching
// immediate flag, so a row has one handler and its flag tells which. Every row goes through here,
// which makes a version entry a condition for adding a command.
CommandRow Row(std::string_view name, bool immediate) {
    const CommandVersions *versions = VersionsOfCommand(name);
    if (!versions) throw std::logic_error(std::string(name) + " has no version in message_versions.h");
    // The interface is the text before the first dot: "Common.Status" gives "Common".
    // InterfaceCapabilities groups the commands by it.
    return {{std::string(name.substr(0, name.find('.'))), std::string(versions->command),
             std::string(versions->completion), immediate, false},
            nullptr,
            nullptr};
}

// Answered at once from cached state, outside the queue.
void AtOnce(CommandTable &table, std::string_view name, AtOnceHandler handler) {
    CommandRow row = Row(name, true);
    row.atOnce = handler;
    // emplace does not overwrite: if a name were added twice, the first row would stay and the
    // second be dropped silently.
    table.emplace(name, std::move(row));
}

// Queued for the pad; `forgetsPin` as in CommandSpec.
void Queued(CommandTable &table, std::string_view name, QueuedHandler handler, bool forgetsPin = false) {
    CommandRow row = Row(name, false);
    row.queued = handler;
    // Set after Row, which starts it as false, so a command has to ask for it; Keyboard.DataEntry
    // is the one that does.
    row.spec.forgetsPin = forgetsPin;
    table.emplace(name, std::move(row));
}

// Shared by the pad's and the chip readers' tables; the publisher's table is built without it.
void AddCommon(CommandTable &table) {
    AtOnce(table, "Common.Status", CommonStatus);
    AtOnce(table, "Common.Capabilities", CommonCapabilities);
    AtOnce(table, "Common.Cancel", CommonCancel);
    AtOnce(table, "Common.SetVersions", CommonSetVersions);
}

CommandTable PublisherCommands() {
    CommandTable table;
    AtOnce(table, "ServicePublisher.GetServices", ServicePublisherGetServices);
    return table;
}

// The three Reset commands share the handler PadReset, so a reset does the same whichever
// interface it is asked through. A command added here also shows up in Capabilities and becomes
// known to SetVersions.
CommandTable PadCommands() {
    CommandTable table;
    AddCommon(table);
    AtOnce(table, "Keyboard.GetLayout", KeyboardGetLayout);
    Queued(table, "Keyboard.PinEntry", KeyboardPinEntry);
    Queued(table, "Keyboard.DataEntry", KeyboardDataEntry, true);
    Queued(table, "Keyboard.Reset", PadReset);
    Queued(table, "PinPad.GetPinBlock", PinPadGetPinBlock);
    AtOnce(table, "PinPad.GetQueryPCIPTSDeviceId", PinPadGetQueryPCIPTSDeviceId);
    Queued(table, "PinPad.Reset", PadReset);
    Queued(table, "Crypto.CryptoData", CryptoCryptoData);
    Queued(table, "Crypto.GenerateAuthentication", CryptoGenerateAuthentication);
    Queued(table, "Crypto.VerifyAuthentication", CryptoVerifyAuthentication);
    Queued(table, "KeyManagement.ImportKey", KeyManagementImportKey);
    AtOnce(table, "KeyManagement.GetKeyDetail", KeyManagementGetKeyDetail);
    Queued(table, "KeyManagement.GenerateKCV", KeyManagementGenerateKCV);
    Queued(table, "KeyManagement.Initialization", KeyManagementInitialization);
    Queued(table, "KeyManagement.Reset", PadReset);
    Queued(table, "KeyManagement.DeleteKey", KeyManagementDeleteKey);
    return table;
}

// Apart from Common each command is queued, because its handler needs the pad, which only the
// worker hands out.
CommandTable ChipCommands() {
    CommandTable table;
    AddCommon(table);
    Queued(table, "CardReader.ChipPower", CardReaderChipPower);
    Queued(table, "CardReader.ChipIO", CardReaderChipIO);
    Queued(table, "CardReader.ReadRawData", CardReaderReadRawData);
    Queued(table, "CardReader.Reset", CardReaderReset);
    return table;
}

// The events each interface sends, as Capabilities lists them.
std::vector<EventVersion> EventsOf(const std::string &interfaceName) {
    std::vector<EventVersion> events;
    for (const auto &event : kEventVersions) {
        // Compares the whole part before the dot, so an interface whose name merely begins like
        // another's does not collect its events.
        if (event.name.substr(0, event.name.find('.')) == interfaceName) events.push_back(event);
    }
    return events;
}

}  // namespace

const CommandTable &Commands(ServiceKind kind) {
    // All three tables are built on the first call, whichever kind is asked for, so a command
    // without a version throws then and not when a client first uses it. The language guards this
    // initialization between threads; afterwards the tables are const and can be read without a
    // lock, and the references stay valid.
    static const CommandTable publisher = PublisherCommands();
    static const CommandTable pad = PadCommands();
    static const CommandTable chip = ChipCommands();
    switch (kind) {
    case ServiceKind::Publisher: return publisher;
    case ServiceKind::Pad: return pad;
    // Leaves the switch for the return below, so the function returns on each path. Without a
    // default label a compiler can warn when a kind is added and not handled.
    case ServiceKind::Chip: break;
    }
    return chip;
}

Json InterfaceCapabilities(ServiceKind kind, int maximumRequests) {
    // Collects the commands by interface and keeps the interfaces sorted by name, which fixes the
    // order of the array returned.
    std::map<std::string, Json> interfaces;
    for (const auto &[name, row] : Commands(kind)) {
        const CommandSpec &spec = row.spec;
        Json &entry = interfaces[spec.interfaceName];
        // Indexing creates a null entry the first time an interface is met. Its name, events and
        // limit are filled in then, once; later commands of that interface only add themselves to
        // "commands".
        if (entry.is_null()) {
            entry = Json{{"name", spec.interfaceName}, {"commands", Json::object()}, {"events", Json::object()},
                         {"maximumRequests", maximumRequests}};
            for (const auto &event : EventsOf(spec.interfaceName)) {
                entry["events"][std::string(event.name)] = Json{{"versions", {std::string(event.version)}}};
            }
        }
        entry["commands"][name] = Json{{"versions", {spec.commandVersion}}};
    }
    Json list = Json::array();
    // The map is discarded right after, so its entries are moved out instead of copied.
    for (auto &[name, entry] : interfaces) list.push_back(std::move(entry));
    return list;
}

}  // namespace xfs4iot
