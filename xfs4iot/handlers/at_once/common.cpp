// SPDX-License-Identifier: Apache-2.0
// Common: Status, Capabilities and SetVersions, answered from cached state,
// and Cancel, which stops the caller's own commands.
#include <algorithm>
#include <vector>

#include "handlers/at_once/at_once.h"
#include "handlers/command_table.h"
#include "protocol/job.h"
#include "protocol/message_versions.h"

namespace xfs4iot {
namespace {

// Used for the pad's service and the chip services alike, so they all report the same device word.
// That word is the only value taken from the state; the rest is constant.
Json CommonStatusObject(const DeviceState &state) {
    return Json{{"device", DeviceWord(state.device())},
                {"devicePosition", "inPosition"},
                {"powerSaveRecoveryTime", 0},
                {"antiFraudModule", nullptr},
                {"exchange", nullptr},
                {"endToEndSecurity", nullptr},
                {"persistentDataStore", nullptr}};
}

// What the pad has not told yet is null, not an empty text.
Json Known(const std::string &text) { return text.empty() ? Json(nullptr) : Json(text); }

Json CommonCapabilityObject(const DeviceState &state) {
    // Read once into a local, so the firmware and serial number in one answer come from the same
    // reading. Before the pad has told them, Known turns both into null.
    const PadIdentity pad = state.identity();
    const Json firmware = Json::array(
        {{{"firmwareName", "QX EPP"}, {"firmwareVersion", Known(pad.firmware)}, {"hardwareRevision", nullptr}}});
    const Json software = Json::array({{{"softwareName", "QX_EPP_API"}, {"softwareVersion", state.libraryVersion()}},
                                       {{"softwareName", "qx-xfs4iot"}, {"softwareVersion", QX_XFS4IOT_VERSION}}});
    // The service version and the second software entry come from the same build constant and so
    // agree.
    return Json{{"serviceVersion", QX_XFS4IOT_VERSION},
                {"deviceInformation", Json::array({{{"modelName", "QX EPP"},
                                                    {"serialNumber", Known(pad.serial)},
                                                    {"revisionNumber", nullptr},
                                                    {"modelDescription", "encrypting PIN pad"},
                                                    {"firmware", firmware},
                                                    {"software", software}}})},
                {"powerSaveControl", false},
                {"antiFraudModule", false},
                {"endToEndSecurity", nullptr},
                {"persistentDataStore", nullptr}};
}

// The request ids Cancel names; all of the caller's commands when it names none.
std::optional<std::vector<std::int64_t>> WantedIds(const Json &payload) {
    const auto ids = payload.find("requestIds");
    // A missing member and an explicit null both give nullopt, which Cancel takes as every command
    // of the caller. An empty array is different: it gives an empty list, which matches no
    // command.
    if (ids == payload.end() || ids->is_null()) return std::nullopt;
    if (!ids->is_array()) throw BadPayload("requestIds must be an array of request ids");
    std::vector<std::int64_t> wanted;
    for (const auto &id : *ids) {
        // The type is tested first, since reading a text or a fraction as an integer would not
        // tell the client what is wrong. One bad id refuses the whole request: [4, 0] throws
        // before command 4 is touched.
        if (!id.is_number_integer() || id.get<std::int64_t>() < 1) throw BadPayload("a request id below 1");
        wanted.push_back(id.get<std::int64_t>());
    }
    return wanted;
}

}  // namespace

Outcome CommonStatus(CommandContext &context, Shared &shared) {
    Outcome outcome;
    const bool pad = context.service().kind == ServiceKind::Pad;
    outcome.payload = pad ? PadStatus(shared.state) : ChipStatus(shared.state, context.service());
    // Added after the assignment above, which replaces the whole payload and would drop it if the
    // order were reversed.
    outcome.payload["common"] = CommonStatusObject(shared.state);
    return outcome;
}

Outcome CommonCapabilities(CommandContext &context, Shared &shared) {
    Outcome outcome;
    const ServiceInfo &service = context.service();
    outcome.payload = service.kind == ServiceKind::Pad ? PadCapabilities() : ChipCapabilities(service);
    // Built from the same table that Commands returns for this kind, so what is advertised and
    // what has a handler cannot drift apart.
    outcome.payload["interfaces"] = InterfaceCapabilities(service.kind, kMaximumRequests);
    outcome.payload["common"] = CommonCapabilityObject(shared.state);
    return outcome;
}

// Every message has one version here, so SetVersions only checks that the
// client asks for the majors we speak: a command's as Capabilities lists it.
Outcome CommonSetVersions(CommandContext &context, Shared &) {
    const Json &payload = context.payload();
    const auto &commands = Commands(context.service().kind);
    // Counts over both groups, so naming either commands or events is enough. Absent, null and
    // empty groups add nothing, and a request made of those alone ends as invalidData.
    int entries = 0;
    for (const char *group : {"commands", "events"}) {
        const auto found = payload.find(group);
        if (found == payload.end() || found->is_null()) continue;
        if (!found->is_object()) return Fail("invalidData", std::string(group) + " must be an object");
        for (const auto &[name, major] : found->items()) {
            if (!major.is_number_integer()) return Fail("invalidData", "a version must be a major number");
            std::string_view version;
            // The first letter tells the two groups apart. A command is looked up in this
            // service's own table, so one that belongs to another kind of service is unsupported
            // here; the event lookup is given the name only.
            if (group[0] == 'c') {
                const auto row = commands.find(name);
                if (row != commands.end()) version = row->second.spec.commandVersion;
            } else {
                version = VersionOfEvent(name);
            }
            // An unknown name leaves the version empty, and testing that first keeps MajorVersion
            // from being handed an empty text. The first mismatch ends the check.
            if (version.empty() || MajorVersion(version) != major.get<long long>()) {
                return Fail("unsupportedData", name + " is not available in that version");
            }
            ++entries;
        }
    }
    if (entries == 0) return Fail("invalidData", "no command or event named");
    // Nothing is stored on success: the agreed versions do not change how later commands are
    // handled.
    return {};
}

Outcome CommonCancel(CommandContext &context, Shared &shared) {
    // Parsed before any command is collected, so a malformed payload throws with nothing stopped.
    const auto wanted = WantedIds(context.payload());
    std::vector<std::shared_ptr<Job>> targets;
    for (auto &job : context.connectionCommands()) {
        // The caller's commands can include this Cancel itself, which must not become its own
        // target; other Cancels are passed over too.
        if (job->name() == "Common.Cancel") continue;
        // Ids that match nothing are ignored as long as one does: with [5, 9] and only 5 pending,
        // 5 is stopped and the command succeeds.
        if (!wanted || std::find(wanted->begin(), wanted->end(), job->requestId()) != wanted->end()) {
            targets.push_back(std::move(job));
        }
    }
    if (targets.empty()) return CommandError("noMatchingRequestIDs");
    // The Cancel completes first; the queued targets follow at once, the running one when it stops.
    context.afterCompletion([&desk = shared.desk, targets] {
        // The lambda holds its own copy of the targets, which keeps those jobs alive until it has
        // run. The desk is held by reference and has to outlive the completion.
        desk.stop(
            [&](const Job &job) {
                // Compared by address, not by request id, so a command that arrives later with the
                // same id is not stopped. The address cannot be reused while the target is held.
                return std::any_of(targets.begin(), targets.end(), [&](const auto &target) { return target.get() == &job; });
            },
            StopReason::Canceled);
    });
    return {};
}

// Every service has Common; only the pad's has KeyManagement, and only the
// service of the chip's slot its CardReader.
std::optional<Json> StatusChangedPayload(const StatusChange &change, const ServiceInfo &service) {
    // Stays empty unless a part of the change concerns this service. An encryption change alone
    // therefore gives the pad's service a payload and a chip service none.
    Json payload = Json::object();
    if (change.device) payload["common"] = Json{{"device", DeviceWord(*change.device)}};
    if (change.encryption && service.kind == ServiceKind::Pad) {
        payload["keyManagement"] = Json{{"encryptionState", EncryptionWord(*change.encryption)}};
    }
    if (change.chip && service.kind == ServiceKind::Chip && service.icSlot == change.chip->slot) {
        // The assignment yields the stored member, so the reference lets media be added to it in
        // place below.
        Json &reader = payload["cardReader"] = Json{{"chipPower", ChipPowerWord(change.chip->power)}};
        const std::string media = MediaWord(change.chip->power);
        // Different powers can share one media word; media is reported only when the word itself
        // changed, not whenever the power did.
        if (media != MediaWord(change.chip->before)) reader["media"] = media;
    }
    if (payload.empty()) return std::nullopt;
    return payload;
}

// Only the description varies with the fault; the event id and the action asked for are the same
// for each one.
Json HardwareErrorPayload(const std::string &status) {
    return Json{{"eventId", "hardware"}, {"action", "reset"}, {"vendorDescription", status}};
}

}  // namespace xfs4iot
