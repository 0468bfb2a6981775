// SPDX-License-Identifier: Apache-2.0
// The result codes every call returns, in one place.
#pragma once

#include <string_view>

namespace qx {

// Codes of the library's own, besides the pad's translated status.
inline constexpr short kOk = 0;
inline constexpr short kBadArgument = -1;
inline constexpr short kOpenFailed = -2;
inline constexpr short kCloseFailed = -3;
inline constexpr short kSamStepA = -4;
inline constexpr short kSamStepB = -5;
inline constexpr short kNotHex = -6;
inline constexpr short kNotSent = -7;
inline constexpr short kNoReply = -8;
inline constexpr short kPinSettingsRefused = -9;
inline constexpr short kReentered = -10;
inline constexpr short kNoStartByte = 15;
inline constexpr short kNoVersionInfo = 16;
inline constexpr short kKeyNowBlocked = 100;
inline constexpr short kKeyNowEnabled = 200;

// A short English description of any result code, for people reading a
// program's output; never null, never freed.
const char *ResultText(short code);

// The pad's status bytes and the result codes they stand for. Header-only, so
// that the trace decoder reads replies with the library's own table.
struct StatusEntry {
    std::string_view status;
    short result;
};
inline constexpr StatusEntry kStatusTable[] = {
    {"04", kOk}, {"15", kBadArgument}, {"80", kNoReply}, {"A4", 3},  {"B5", 4},  {"C4", 5},  {"D5", 6},  {"E0", 7},
    {"F0", 80},  {"F1", 81},           {"F2", 82},       {"F3", 83}, {"F4", 84}, {"F5", 85}, {"F6", 86}, {"F7", 87},
};
inline constexpr short kUnknownStatus = 87;

// The pad's status characters as the result code they stand for: "04" is 0,
// every status the table does not hold is 87. Exactly two characters count,
// case-sensitively.
constexpr short StatusResult(std::string_view status) {
    if (status.size() < 2) return kUnknownStatus;
    for (const StatusEntry &entry : kStatusTable) {
        if (status.substr(0, 2) == entry.status) return entry.result;
    }
    return kUnknownStatus;
}

}  // namespace qx
