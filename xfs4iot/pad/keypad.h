// SPDX-License-Identifier: Apache-2.0
// The pad's 24 keys by their XFS4IoT names and their codes, and what the
// pad reports for a key in a PIN entry.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>


namespace xfs4iot {

struct PadKey {
    const char *name;
    int code;     // what plain-text mode reports
    bool pinKey;  // reported, in its own way, during a PIN entry
};

// The keys as they sit on the pad: six rows of four, left to right, top to bottom.
constexpr int kKeysInARow = 4;
const std::vector<PadKey> &PadKeys();
std::optional<PadKey> KeyByCode(int code);
std::optional<PadKey> KeyNamed(const std::string &name);

// What the pad reports during a PIN entry: every digit alike, and three keys of its own.
enum class PinReport { Digit, Clear, Cancel, Enter, Other };
PinReport PinReportOf(int report);

// activeKeys of an entry: key name -> terminates the entry.
using ActiveKeys = std::map<std::string, bool>;

}  // namespace xfs4iot
