// SPDX-License-Identifier: Apache-2.0
// What a command handler sees and returns, and what the network side knows of
// a command before it runs.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/envelope.h"
#include "protocol/services.h"

namespace xfs4iot {

class Job;
class Peer;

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
    // The completion code when `errorCode` is not one the command may answer:
    // the pad's refusals are its fault, the service's own are internal.
    std::string unlistedCode = "internalError";

    // The command did what it was asked: no completion code but success.
    bool ok() const { return code == "success"; }
};

Outcome Fail(const std::string &code, const std::string &description = {});
Outcome CommandError(const std::string &errorCode, const std::string &description = {});
// An error code for what the pad answered: hardwareError for a command that has no such code.
Outcome DeviceError(const std::string &errorCode, const std::string &description);

// Thrown by a handler for a payload it cannot take: the command completes invalidData.
struct BadPayload : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Why a command has to stop before its end.
enum class StopReason { None, Canceled, TimedOut };

// The completion of a command that stopped for `reason`: canceled or timeOut.
Outcome Stopped(StopReason reason);

// Given to a handler while it runs.
class CommandContext {
public:
    virtual ~CommandContext() = default;
    virtual const Json &payload() const = 0;
    virtual const ServiceInfo &service() const = 0;
    virtual bool fromLoopback() const = 0;
    // The connection the command came on; it stays the same for all its commands.
    virtual const Peer *peer() const = 0;
    // Where this client finds the services: ws[s]://host:port/xfs4iot/v1.0.
    virtual std::string serviceRoot() const = 0;
    virtual StopReason stopReason() const = 0;
    virtual void event(const std::string &name, Json payload) = 0;
    // Whether a PIN the pad holds is this command's to read: its connection
    // entered it, or nobody did.
    virtual bool mayReadPin() const = 0;
    // The commands of this command's connection that wait for their
    // completion, this one among them. Handlers answered at once only: the
    // network thread keeps the list.
    virtual std::vector<std::shared_ptr<Job>> connectionCommands() const = 0;
    // Runs `then` once this command's completion is on its way to the client:
    // what it starts is answered after it.
    virtual void afterCompletion(std::function<void()> then) = 0;
};

// A command as the table describes it, whichever service it belongs to.
struct CommandSpec {
    std::string interfaceName;  // Common, Keyboard, ...
    std::string commandVersion;
    std::string completionVersion;
    bool immediate = false;   // answered at once from cached state, outside the queue for the pad
    // Makes the pad forget a PIN it holds (plain-text mode does): waits in
    // the queue while the PIN is another connection's.
    bool forgetsPin = false;
};

// Commands of one connection that may wait in the queue at once.
constexpr int kMaximumRequests = 100;

}  // namespace xfs4iot
