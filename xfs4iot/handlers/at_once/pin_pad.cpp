// SPDX-License-Identifier: Apache-2.0
// PinPad: the pad's identification, answered from what its version record said.
#include "handlers/at_once/at_once.h"

namespace xfs4iot {

// The version record holds the firmware's version text and a serial number,
// and names neither maker, model nor hardware: those are left out rather
// than made up, and so is the firmware while the pad has not answered.
Outcome PinPadGetQueryPCIPTSDeviceId(CommandContext &, Shared &shared) {
    Outcome outcome;
    const PadIdentity pad = shared.state.identity();
    if (!pad.firmware.empty()) outcome.payload["firmwareIdentifier"] = pad.firmware;
    return outcome;
}

}  // namespace xfs4iot
