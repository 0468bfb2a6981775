// SPDX-License-Identifier: Apache-2.0
// The envelope of every message: decoding what a client sends (a pure
// function, so that a fuzz target can drive it) and building what we send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace xfs4iot {

using Json = nlohmann::json;

// Why an incoming message cannot be accepted; the value is the acknowledge status.
enum class Rejection { None, InvalidMessage, InvalidRequestId, TooManyRequests };

struct IncomingCommand {
    Rejection rejection = Rejection::None;
    std::string name;            // as far as it could be read
    std::int64_t requestId = 0;  // 0 when it could not be read
    std::string version;
    std::int64_t timeoutMs = 0;  // 0: no limit; never more than kLongestTimeoutMs
    Json payload = Json::object();
};

// A longer header.timeout counts as this one (ten years): the clocks that
// keep it count nanoseconds in 64 bits, which a larger value would overflow.
constexpr std::int64_t kLongestTimeoutMs = 10LL * 365 * 24 * 60 * 60 * 1000;

// Reads one text message. Never throws: a message that is not a command is
// returned with its rejection and whatever name and requestId could be read.
IncomingCommand DecodeCommand(std::string_view text);

const char *RejectionStatus(Rejection rejection);

Json Acknowledge(const IncomingCommand &command, Rejection status);
Json Completion(const std::string &name, std::int64_t requestId, const std::string &version,
                const std::string &completionCode, Json payload, const std::string &errorDescription = {});
Json Event(const std::string &name, std::int64_t requestId, const std::string &version, Json payload);
Json Unsolicited(const std::string &name, const std::string &version, Json payload, bool asEvent);

}  // namespace xfs4iot
