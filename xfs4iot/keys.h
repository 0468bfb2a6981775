// SPDX-License-Identifier: Apache-2.0
// Finding a named key for a use, selecting it in the pad and asking the pad
// for its check value: shared by the key, crypto and PIN commands.
#pragma once

#include <initializer_list>
#include <string>

#include "command.h"
#include "key_table.h"

namespace xfs4iot {

// The key `name` if it is loaded and made for one of `usages`; else the
// outcome to answer (keyNotFound, keyNoValue, useViolation, accessDenied).
Outcome FindKey(const std::string &name, std::initializer_list<const char *> usages, KeyEntry &key);

// The key kind the library's data, MAC and PIN calls take for this key.
int KindOf(const KeyEntry &key);

// Selects the key in the pad for the calls that follow.
short SelectKey(const KeyEntry &key);

// The pad's check value of the key: the first 4 bytes of eight zero bytes
// encrypted with it, as upper-case hex; `block`, when given, gets all 8 bytes
// so that a longer expected value is checked in full.
Outcome PadCheckValue(const KeyEntry &key, std::string &kcv, std::string *block = nullptr);

// The same for a slot the table may be wrong about: all 8 bytes in `block`,
// and what the pad answered (the library's result).
short PadCheckBlock(const KeyEntry &key, std::string &block);

// The key-loading mode for a key of this many bytes (1, 2, 3).
int LoadMode(int lengthBytes);

// Random hex text of `bytes` bytes, for overwriting a slot.
std::string RandomKeyHex(int bytes);

}  // namespace xfs4iot
