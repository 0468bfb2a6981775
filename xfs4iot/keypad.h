// SPDX-License-Identifier: Apache-2.0
// The pad's 24 keys by their XFS4IoT names and their codes, and switching
// keys off for the length of an entry.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command.h"

namespace xfs4iot {

struct PadKey {
    const char *name;
    int code;      // what plain-text mode reports
    bool pinKey;   // reported, in its own way, during a PIN entry
};

const std::vector<PadKey> &PadKeys();
std::optional<PadKey> KeyByCode(int code);

// activeKeys of an entry: key name -> terminates the entry.
using ActiveKeys = std::map<std::string, bool>;

// Reads activeKeys; the outcome names the first key that cannot be used (keyInvalid, keyNotSupported).
Outcome ReadActiveKeys(const Json &payload, bool pinEntry, ActiveKeys &keys);

// Blocks the pad's keys that are not active for as long as it lives, and unblocks them after.
class KeyBlock {
public:
    KeyBlock(const ActiveKeys &active, bool pinEntry);
    ~KeyBlock();
    KeyBlock(const KeyBlock &) = delete;
    KeyBlock &operator=(const KeyBlock &) = delete;
    short result() const { return result_; }

private:
    std::vector<int> blocked_;
    short result_ = 0;
};

}  // namespace xfs4iot
