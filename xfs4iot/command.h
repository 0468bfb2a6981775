// SPDX-License-Identifier: Apache-2.0
// What a command handler sees and returns, and the table of the commands each
// service implements with their message versions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "envelope.h"

namespace xfs4iot {

// The services on the port: the pad's, one chip reader per IC slot and the SAM's.
enum class ServiceKind { Publisher, Pad, Chip };

struct ServiceInfo {
    ServiceKind kind;
    std::string path;  // lower case, below /xfs4iot/v1.0
    int icSlot = 0;    // chip services: the pad's IC slot
    bool permanent = false;
};

// What a command did to the PIN an entry leaves in the pad, whatever its completion.
enum class PinEffect {
    None,
    Kept,     // the entry ended with its PIN in the pad, for the caller's GetPinBlock
    Dropped,  // the pad holds no PIN now: its block was read, or an entry or a reset wiped it
};

struct Outcome {
    std::string code = "success";
    Json payload = Json::object();
    std::string description;
    PinEffect pinEffect = PinEffect::None;
};

Outcome Fail(const std::string &code, const std::string &description = {});
Outcome CommandError(const std::string &errorCode, const std::string &description = {});

// Thrown by a handler for a payload it cannot take: the command completes invalidData.
struct BadPayload : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Fields of a payload; absent and null are the same. Wrong types throw BadPayload.
std::optional<std::string> OptionalString(const Json &payload, const char *field);
std::string RequiredString(const Json &payload, const char *field);
std::optional<long long> OptionalInteger(const Json &payload, const char *field, long long low, long long high);
bool OptionalBool(const Json &payload, const char *field, bool otherwise);
// Base64 data; throws BadPayload when it is not.
std::optional<std::string> OptionalBytes(const Json &payload, const char *field);

// Why a command has to stop before its end.
enum class StopReason { None, Canceled, TimedOut };

// Given to a handler while it runs.
class CommandContext {
public:
    virtual ~CommandContext() = default;
    virtual const Json &payload() const = 0;
    virtual const ServiceInfo &service() const = 0;
    virtual bool fromLoopback() const = 0;
    virtual StopReason stopReason() const = 0;
    virtual void event(const std::string &name, Json payload) = 0;
    // Whether a PIN the pad holds is this command's to read: its connection
    // entered it, or nobody did.
    virtual bool mayReadPin() const = 0;
};

using Handler = std::function<Outcome(CommandContext &)>;

struct CommandSpec {
    std::string interfaceName;  // Common, Keyboard, ...
    std::string commandVersion;
    std::string completionVersion;
    bool immediate = false;  // answered at once from cached state, outside the queue
    bool needsPad = true;    // completes deviceNotReady at once while the pad is away
    Handler handler;
    // Makes the pad forget a PIN it holds (plain-text mode does): waits in
    // the queue while the PIN is another connection's.
    bool forgetsPin = false;
};

// The commands of one kind of service, by full name.
using CommandTable = std::map<std::string, CommandSpec>;

const CommandTable &Commands(ServiceKind kind);

// Major version of "major.minor" (0 when it is not one).
int MajorVersion(const std::string &version);

// Events and their versions, by full name.
const std::map<std::string, std::string> &EventVersions();

// The interfaces array of Capabilities: exactly the commands and events implemented.
Json InterfaceCapabilities(ServiceKind kind, int maximumRequests);

constexpr int kMaximumRequests = 100;

}  // namespace xfs4iot
