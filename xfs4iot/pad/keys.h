// SPDX-License-Identifier: Apache-2.0
// Finding a named key of the key table for a use: shared by the key, crypto
// and PIN commands.
#pragma once

#include <initializer_list>
#include <string>

#include "pad/key_table.h"
#include "protocol/command.h"

namespace xfs4iot {

// accessDenied while the key table is lost (nothing it says can be trusted); else success.
Outcome KeyTableUsable(const KeyTable &table);

// The key `name` if it is loaded and made for one of `usages` (any, when
// none is given); else the outcome to answer (accessDenied, keyNotFound,
// keyNoValue, useViolation).
Outcome FindKey(const KeyTable &table, const std::string &name, std::initializer_list<const char *> usages,
                KeyEntry &key);

// Random hex text of `bytes` bytes, for overwriting a slot.
std::string RandomKeyHex(int bytes);

}  // namespace xfs4iot
