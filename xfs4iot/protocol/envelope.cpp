// SPDX-License-Identifier: Apache-2.0
#include "protocol/envelope.h"

#include <algorithm>

#include "protocol/client_text.h"

namespace xfs4iot {
namespace {

// Turns a client's text into an IncomingCommand and builds the JSON of the messages that go back.
// Decoding parses with a depth bound, saves the name and requestId for the reply, then checks the
// header, timeout and payload in turn, stopping at the first fault. A rejection travels inside the
// returned command, and Acknowledge turns a status into its text. The solicited builders share one
// header helper, so they echo the command's name, requestId and version alike.
bool Digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "major.minor": a major without leading zero, a minor 0 or without leading zero.
bool VersionValid(std::string_view version) {
    const auto dot = version.find('.');
    if (version.size() > kVersionLimit || dot == std::string_view::npos) return false;
    const std::string_view major = version.substr(0, dot), minor = version.substr(dot + 1);
    // Digits refuses an empty part before its first character is read. "1.0" and "2.10" pass;
    // "0.1", "1.05" and "1.0.1" fail, the last because its minor holds a dot.
    return Digits(major) && major[0] != '0' && Digits(minor) && (minor == "0" || minor[0] != '0');
}

// Parses without building anything nested deeper than kDepthLimit: what lies
// deeper is dropped, and `tooDeep` says so. The parser itself keeps its own
// stack, but copying or printing a tree recurses once per level.
Json ParseBounded(std::string_view text, bool &tooDeep) {
    tooDeep = false;
    const Json::parser_callback_t bounded = [&tooDeep](int depth, Json::parse_event_t event, Json &) {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        // The outermost container has depth 0, so 32 levels are kept and the 33rd is dropped.
        if (opens && depth >= kDepthLimit) tooDeep = true;
        return !(opens && depth >= kDepthLimit);
    };
    // With exceptions off, malformed text comes back as a discarded value, which DecodeCommand
    // tests for.
    return Json::parse(text, bounded, false);
}

// Reads what it can of the header so that a rejection can still echo it.
void ReadIdentity(const Json &header, IncomingCommand &command) {
    if (auto name = header.find("name"); name != header.end() && name->is_string()) {
        command.name = Cut(name->get_ref<const std::string &>(), kNameLimit);
    }
    // An id above INT64_MAX turns negative in this conversion, so requestId stays 0.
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

// The order of the checks decides which rejection a client sees: a bad version wins over a bad
// requestId, but a bad requestId wins over a bad timeout or payload.
IncomingCommand DecodeCommand(std::string_view text) {
    IncomingCommand command;
    bool tooDeep = false;
    Json message = ParseBounded(text, tooDeep);
    if (message.is_discarded() || !message.is_object()) return Rejected(command, Rejection::InvalidMessage);
    const auto header = message.find("header");
    if (header == message.end() || !header->is_object()) return Rejected(command, Rejection::InvalidMessage);
    // Runs before the depth verdict, so that even a message nested too deep is rejected under its
    // own name and id.
    ReadIdentity(*header, command);
    if (tooDeep) return Rejected(command, Rejection::InvalidMessage);

    const auto name = header->find("name");
    const auto type = header->find("type");
    const auto version = header->find("version");
    // Each find is tested against end() before it is dereferenced, so the order within this
    // condition matters. A type that is not a string simply compares unequal.
    if (name == header->end() || !name->is_string() || name->get<std::string>().empty() ||
        type == header->end() || *type != "command" || version == header->end() || !version->is_string() ||
        !VersionValid(version->get_ref<const std::string &>())) {
        return Rejected(command, Rejection::InvalidMessage);
    }
    command.version = *version;

    const auto id = header->find("requestId");
    if (id == header->end() || !id->is_number_integer() || id->get<std::int64_t>() <= 0 ||
        (id->is_number_unsigned() && id->get<std::uint64_t>() > INT64_MAX)) {
        return Rejected(command, Rejection::InvalidRequestId);
    }

    if (const auto timeout = header->find("timeout"); timeout != header->end() && !timeout->is_null()) {
        // Fractions are refused, and so is a number beyond the signed 64-bit range, which reads as
        // negative here.
        if (!timeout->is_number_integer() || timeout->get<std::int64_t>() < 0) {
            return Rejected(command, Rejection::InvalidMessage);
        }
        command.timeoutMs = std::min(timeout->get<std::int64_t>(), kLongestTimeoutMs);
    }

    // A missing or null payload is taken as an empty one.
    if (const auto payload = message.find("payload"); payload != message.end() && !payload->is_null()) {
        if (!payload->is_object()) return Rejected(command, Rejection::InvalidMessage);
        command.payload = std::move(*payload);
    }
    return command;
}

const char *RejectionStatus(Rejection rejection) {
    switch (rejection) {
    case Rejection::InvalidMessage: return "invalidMessage";
    case Rejection::InvalidRequestId: return "invalidRequestID";
    case Rejection::TooManyRequests: return "tooManyRequests";
    case Rejection::None: break;
    }
    // None has no text, and Acknowledge then leaves the status field out.
    return nullptr;
}

namespace {

Json Header(const std::string &name, std::int64_t requestId, const char *type, const std::string &version) {
    // The version is still empty when a message was rejected before its version was accepted; the
    // reply then says 1.0.
    return Json{{"name", name}, {"requestId", requestId}, {"type", type}, {"version", version.empty() ? "1.0" : version}};
}

}  // namespace

// The status is passed apart from command.rejection, so a command that decoded well can still be
// refused as tooManyRequests.
Json Acknowledge(const IncomingCommand &command, Rejection status) {
    Json header = Header(command.name, command.requestId, "acknowledge", command.version);
    if (const char *text = RejectionStatus(status)) header["status"] = text;
    return Json{{"header", header}, {"payload", Json::object()}};
}

Json Completion(const std::string &name, std::int64_t requestId, const std::string &version,
                const std::string &completionCode, Json payload, const std::string &errorDescription) {
    Json header = Header(name, requestId, "completion", version);
    header["completionCode"] = completionCode;
    // Cutting at a character boundary matters here: the JSON library by default throws when it
    // prints a string with broken UTF-8.
    if (!errorDescription.empty()) header["errorDescription"] = Cut(errorDescription, kDescriptionLimit);
    return Json{{"header", header}, {"payload", payload.is_null() ? Json::object() : std::move(payload)}};
}

Json Event(const std::string &name, std::int64_t requestId, const std::string &version, Json payload) {
    return Json{{"header", Header(name, requestId, "event", version)},
                {"payload", payload.is_null() ? Json::object() : std::move(payload)}};
}

Json Unsolicited(const std::string &name, const std::string &version, Json payload, bool asEvent) {
    // Built without the shared helper because no command stands behind it: there is no requestId,
    // and the version is used as given.
    Json header{{"name", name}, {"type", asEvent ? "event" : "unsolicited"}, {"version", version}};
    return Json{{"header", header}, {"payload", payload.is_null() ? Json::object() : std::move(payload)}};
}

}  // namespace xfs4iot
