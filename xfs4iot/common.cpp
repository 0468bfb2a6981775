// SPDX-License-Identifier: Apache-2.0
// Common: Status, Capabilities and SetVersions, answered from cached state.
#include <QX_EPP_API.h>

#include "handlers.h"
#include "runtime.h"

namespace xfs4iot {

// The one Runtime of the process, made when first asked for, so it does not depend on the order in
// which globals are initialised.
Runtime &TheRuntime() {
    static Runtime runtime;
    return runtime;
}

namespace {

Json CommonStatusObject() {
    return Json{{"device", State().device()},
                {"devicePosition", "inPosition"},
                {"powerSaveRecoveryTime", 0},
                {"antiFraudModule", nullptr},
                {"exchange", nullptr},
                {"endToEndSecurity", nullptr},
                {"persistentDataStore", nullptr}};
}

std::string LibraryVersion() {
    char path[128] = {}, version[32] = {};
    // A failed call gives an empty version, and the capabilities are still sent. The text is
    // copied into the returned string before the local buffer goes.
    return QX_EPP_GetDLLVersion(path, version) == 0 ? version : "";
}

Json CommonCapabilityObject() {
    // The braces nest as array, object, then name and value pairs: this is a list with one
    // firmware object. With one level fewer, the pairs themselves would become the elements.
    const Json firmware = Json::array({{{"firmwareName", "QX EPP"},
                                        {"firmwareVersion", State().firmware()},
                                        {"hardwareRevision", nullptr}}});
    const Json software = Json::array({{{"softwareName", "QX_EPP_API"}, {"softwareVersion", LibraryVersion()}},
                                       {{"softwareName", "qx-xfs4iot"}, {"softwareVersion", QX_XFS4IOT_VERSION}}});
    return Json{{"serviceVersion", QX_XFS4IOT_VERSION},
                {"deviceInformation", Json::array({{{"modelName", "QX EPP"},
                                                    {"serialNumber", State().serial()},
                                                    {"revisionNumber", nullptr},
                                                    {"modelDescription", "encrypting PIN pad"},
                                                    {"firmware", firmware},
                                                    {"software", software}}})},
                {"powerSaveControl", false},
                {"antiFraudModule", false},
                {"endToEndSecurity", nullptr},
                {"persistentDataStore", nullptr}};
}

}  // namespace

Outcome CommonStatus(CommandContext &context) {
    Outcome outcome;
    const bool pad = context.service().kind == ServiceKind::Pad;
    // The payload is assigned whole here, so the common part has to be added after it, or it would
    // be overwritten. Any service that is not the pad counts as a chip reader; the publisher's
    // table has no Status command.
    outcome.payload = pad ? PadStatus() : ChipStatus(context.service());
    outcome.payload["common"] = CommonStatusObject();
    return outcome;
}

Outcome CommonCapabilities(CommandContext &context) {
    Outcome outcome;
    const ServiceInfo &service = context.service();
    outcome.payload = service.kind == ServiceKind::Pad ? PadCapabilities() : ChipCapabilities(service);
    // The list is made from the same table that holds the handlers, so a command added there shows
    // up here without further work.
    outcome.payload["interfaces"] = InterfaceCapabilities(service.kind, kMaximumRequests);
    outcome.payload["common"] = CommonCapabilityObject();
    return outcome;
}

// Every message has one version here, so SetVersions only checks that the
// client asks for the majors we speak.
Outcome CommonSetVersions(CommandContext &context) {
    const Json &payload = context.payload();
    const auto &commands = Commands(context.service().kind);
    int entries = 0;
    for (const char *group : {"commands", "events"}) {
        const auto found = payload.find(group);
        // A group that is absent or null is skipped, so a client may send only commands or only
        // events.
        if (found == payload.end() || found->is_null()) continue;
        if (!found->is_object()) return Fail("invalidData", std::string(group) + " must be an object");
        for (const auto &[name, major] : found->items()) {
            if (!major.is_number_integer()) return Fail("invalidData", "a version must be a major number");
            std::string version;
            // The first letter tells the two groups apart. For a command the completion's version
            // counts, so Common.Status must be asked for as 3 though the command itself is 2.0.
            if (group[0] == 'c') {
                const auto spec = commands.find(name);
                if (spec != commands.end()) version = spec->second.completionVersion;
            } else if (const auto event = EventVersions().find(name); event != EventVersions().end()) {
                version = event->second;
            }
            // The test for an empty version is needed: MajorVersion gives 0 for it, so an unknown
            // name asked for with major 0 would otherwise pass.
            if (version.empty() || MajorVersion(version) != major.get<long long>()) {
                return Fail("unsupportedData", name + " is not available in that version");
            }
            ++entries;
        }
    }
    // Counts both groups together, so a request whose objects are empty or missing is refused
    // instead of succeeding without having checked anything.
    if (entries == 0) return Fail("invalidData", "no command or event named");
    return {};
}

}  // namespace xfs4iot
