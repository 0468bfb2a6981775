// SPDX-License-Identifier: Apache-2.0
// The handlers answered at once, on the network thread, from cached state:
// they never wait in the queue and are never given the pad.
#pragma once

#include <optional>
#include <string>

#include "handlers/shared.h"
#include "protocol/command.h"

namespace xfs4iot {

// Common (common.cpp)
Outcome CommonStatus(CommandContext &context, Shared &shared);
Outcome CommonCapabilities(CommandContext &context, Shared &shared);
Outcome CommonSetVersions(CommandContext &context, Shared &shared);
Outcome CommonCancel(CommandContext &context, Shared &shared);
// The payload of Common.StatusChangedEvent for a change of the pad's state,
// as `service` reports it: none when the service has no interface that changed.
std::optional<Json> StatusChangedPayload(const StatusChange &change, const ServiceInfo &service);
// The payload of Common.ErrorEvent for a fault the pad reported, `status` in words.
Json HardwareErrorPayload(const std::string &status);

// ServicePublisher (service_publisher.cpp)
Outcome ServicePublisherGetServices(CommandContext &context, Shared &shared);

// Keyboard (keyboard.cpp)
Outcome KeyboardGetLayout(CommandContext &context, Shared &shared);

// PinPad (pin_pad.cpp)
Outcome PinPadGetQueryPCIPTSDeviceId(CommandContext &context, Shared &shared);

// KeyManagement (key_management.cpp)
Outcome KeyManagementGetKeyDetail(CommandContext &context, Shared &shared);

// What Status and Capabilities report for the pad's interfaces and for the
// chip readers, beyond Common (capabilities.cpp).
Json PadCapabilities();
Json ChipCapabilities(const ServiceInfo &service);
Json PadStatus(const DeviceState &state);
Json ChipStatus(const DeviceState &state, const ServiceInfo &service);

}  // namespace xfs4iot
