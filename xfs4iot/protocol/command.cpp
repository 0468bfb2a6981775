// SPDX-License-Identifier: Apache-2.0
#include "protocol/command.h"

namespace xfs4iot {

// Builders of unsuccessful outcomes, each layered on the one before: a plain code, then an
// errorCode in the payload, then the fallback for pad answers.
Outcome Fail(const std::string &code, const std::string &description) {
    Outcome outcome;
    outcome.code = code;
    outcome.description = description;
    return outcome;
}

Outcome CommandError(const std::string &errorCode, const std::string &description) {
    Outcome outcome = Fail("commandErrorCode", description);
    outcome.payload = Json{{"errorCode", errorCode}};
    return outcome;
}

Outcome DeviceError(const std::string &errorCode, const std::string &description) {
    Outcome outcome = CommandError(errorCode, description);
    // Read by WithinErrorList, which swaps it in when the command's list lacks errorCode.
    outcome.unlistedCode = "hardwareError";
    return outcome;
}

Outcome Stopped(StopReason reason) { return Fail(reason == StopReason::TimedOut ? "timeOut" : "canceled"); }

}  // namespace xfs4iot
