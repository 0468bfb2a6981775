// SPDX-License-Identifier: Apache-2.0
// The fields of a command's payload; absent and null are the same. A field of
// the wrong type throws BadPayload, and the command completes invalidData.
#pragma once

#include <optional>
#include <string>

#include "protocol/command.h"

namespace xfs4iot {

std::optional<std::string> OptionalString(const Json &payload, const char *field);
std::string RequiredString(const Json &payload, const char *field);
std::optional<long long> OptionalInteger(const Json &payload, const char *field, long long low, long long high);
bool OptionalBool(const Json &payload, const char *field, bool otherwise);
// Base64 data; throws BadPayload when it is not.
std::optional<std::string> OptionalBytes(const Json &payload, const char *field);

}  // namespace xfs4iot
