// SPDX-License-Identifier: Apache-2.0
// Changes to the pad's keys, journalled in the key table: each is written
// down before the pad is told and ended once the pad has answered. One left
// unfinished (a crash, a pad that stopped answering, a table that could not
// be written) is settled from the pad's check values before the next change
// and at each connection to the pad.
#pragma once

#include "pad/device_state.h"
#include "pad/pad.h"

namespace xfs4iot {

// Records how the pending change ended and tells every client; answers
// `outcome`, or internalError when the table cannot be written.
Outcome EndChange(DeviceState &state, const Settled &settled, Outcome outcome);

// Ends the pending change with what the pad's check values prove; it stays
// pending (deviceNotReady) while the pad does not answer.
Outcome SettlePendingChange(Pad &pad, DeviceState &state);

// A step of the change failed with `result`: a pad that refused changed
// nothing; one that may have acted is asked what it holds. Answers `outcome`.
Outcome AbandonChange(Pad &pad, DeviceState &state, PadResult result, Outcome outcome);

// At each connection to the pad: a key change left unfinished is settled from
// the pad's check values (or stays so, its keys "unknown", while it cannot be).
void SettleUnfinishedKeyChange(Pad &pad, DeviceState &state);

// Replaces what the key's slot holds with a random value.
PadResult OverwriteKey(Pad &pad, const KeyTable &table, const KeyEntry &key);

}  // namespace xfs4iot
