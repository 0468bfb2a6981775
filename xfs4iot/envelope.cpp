// SPDX-License-Identifier: Apache-2.0
#include "envelope.h"

#include <algorithm>
#include <regex>

namespace xfs4iot {
namespace {

// Turns the text of a client's message into a checked command and builds the JSON messages that go
// back. DecodeCommand reports a bad message through the command's rejection, keeping the name and
// request id it could read, and Acknowledge echoes these with a status. In completions and events
// a null payload is sent as an empty object.
bool VersionValid(const std::string &version) {
    // Accepts "1.0" and "2.15" but not "0.9", "1.05" or "1": the major number starts at 1 and
    // neither part may have a leading zero.
    static const std::regex pattern("^[1-9][0-9]*\\.([1-9][0-9]*|0)$");
    return std::regex_match(version, pattern);
}

// Reads what it can of the header so that a rejection can still echo it.
void ReadIdentity(const Json &header, IncomingCommand &command) {
    if (auto name = header.find("name"); name != header.end() && name->is_string()) command.name = *name;
    // An unsigned id above INT64_MAX turns negative in this conversion, so it is passed over just
    // like zero or a negative one.
    if (auto id = header.find("requestId"); id != header.end() && id->is_number_integer() &&
                                            id->get<std::int64_t>() > 0) {
        command.requestId = id->get<std::int64_t>();
    }
}

IncomingCommand Rejected(IncomingCommand command, Rejection why) {
    command.rejection = why;
    return command;
}

}  // namespace

IncomingCommand DecodeCommand(std::string_view text) {
    IncomingCommand command;
    // With exceptions switched off, malformed text gives a discarded value, which the next check
    // turns into a rejection.
    const Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return Rejected(command, Rejection::InvalidMessage);
    const auto header = message.find("header");
    if (header == message.end() || !header->is_object()) return Rejected(command, Rejection::InvalidMessage);
    ReadIdentity(*header, command);

    const auto name = header->find("name");
    const auto type = header->find("type");
    const auto version = header->find("version");
    // A type that is not a string simply compares unequal, while name and version are converted
    // and so need their own type checks. These faults are reported ahead of a bad request id.
    if (name == header->end() || !name->is_string() || name->get<std::string>().empty() ||
        type == header->end() || *type != "command" || version == header->end() || !version->is_string() ||
        !VersionValid(*version)) {
        return Rejected(command, Rejection::InvalidMessage);
    }
    command.version = *version;

    const auto id = header->find("requestId");
    // Accepts the same ids as ReadIdentity, so a command that passes here already has its
    // requestId set.
    if (id == header->end() || !id->is_number_integer() || id->get<std::int64_t>() <= 0 ||
        (id->is_number_unsigned() && id->get<std::uint64_t>() > INT64_MAX)) {
        return Rejected(command, Rejection::InvalidRequestId);
    }

    if (const auto timeout = header->find("timeout"); timeout != header->end() && !timeout->is_null()) {
        if (!timeout->is_number_integer() || timeout->get<std::int64_t>() < 0) {
            return Rejected(command, Rejection::InvalidMessage);
        }
        // A timeout that is too long is shortened, not refused; a negative or fractional one has
        // been rejected above.
        command.timeoutMs = std::min(timeout->get<std::int64_t>(), kLongestTimeoutMs);
    }

    // A missing or null payload is taken as an empty one.
    if (const auto payload = message.find("payload"); payload != message.end() && !payload->is_null()) {
        if (!payload->is_object()) return Rejected(command, Rejection::InvalidMessage);
        command.payload = *payload;
    }
    return command;
}

// Gives null for None, and Acknowledge then leaves the status out of the header.
const char *RejectionStatus(Rejection rejection) {
    switch (rejection) {
    case Rejection::InvalidMessage: return "invalidMessage";
    case Rejection::InvalidRequestId: return "invalidRequestID";
    case Rejection::TooManyRequests: return "tooManyRequests";
    case Rejection::None: break;
    }
    return nullptr;
}

namespace {

Json Header(const std::string &name, std::int64_t requestId, const char *type, const std::string &version) {
    // An empty version goes out as "1.0", so a command refused before its version was accepted can
    // still be answered with a complete header.
    return Json{{"name", name}, {"requestId", requestId}, {"type", type}, {"version", version.empty() ? "1.0" : version}};
}

}  // namespace

Json Acknowledge(const IncomingCommand &command, Rejection status) {
    Json header = Header(command.name, command.requestId, "acknowledge", command.version);
    if (const char *text = RejectionStatus(status)) header["status"] = text;
    return Json{{"header", header}, {"payload", Json::object()}};
}

Json Completion(const std::string &name, std::int64_t requestId, const std::string &version,
                const std::string &completionCode, Json payload, const std::string &errorDescription) {
    Json header = Header(name, requestId, "completion", version);
    header["completionCode"] = completionCode;
    if (!errorDescription.empty()) header["errorDescription"] = errorDescription;
    return Json{{"header", header}, {"payload", payload.is_null() ? Json::object() : std::move(payload)}};
}

Json Event(const std::string &name, std::int64_t requestId, const std::string &version, Json payload) {
    return Json{{"header", Header(name, requestId, "event", version)},
                {"payload", payload.is_null() ? Json::object() : std::move(payload)}};
}

Json Unsolicited(const std::string &name, const std::string &version, Json payload, bool asEvent) {
    // Built without Header because the message belongs to no request and carries no requestId. The
    // version is therefore sent as given, with no "1.0" fallback; asEvent changes only the type.
    Json header{{"name", name}, {"type", asEvent ? "event" : "unsolicited"}, {"version", version}};
    return Json{{"header", header}, {"payload", payload.is_null() ? Json::object() : std::move(payload)}};
}

}  // namespace xfs4iot
