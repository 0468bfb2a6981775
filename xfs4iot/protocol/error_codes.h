// SPDX-License-Identifier: Apache-2.0
// The error codes each command may answer with commandErrorCode. A client
// decodes `errorCode` with the command's own list, so a code outside it is
// never sent: the command completes hardwareError (the pad's fault) or
// internalError (the service's own) with the reason in errorDescription.
#pragma once

#include <string_view>

#include "protocol/command.h"

namespace xfs4iot {

// Whether `errorCode` is one that the command `name` may answer.
bool ErrorCodeListed(std::string_view name, std::string_view errorCode);

// The outcome as the command `name` may send it.
Outcome WithinErrorList(std::string_view name, Outcome outcome);

}  // namespace xfs4iot
