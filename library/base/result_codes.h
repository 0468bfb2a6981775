// SPDX-License-Identifier: Apache-2.0
// The result codes every call returns, under the names the library's code
// uses; their values are the public header's, which names them for callers.
#pragma once

#include <string_view>

#include "QX_EPP_API.h"

namespace qx {

// Codes of the library's own, besides the pad's translated status.
inline constexpr short kOk = QX_EPP_OK;
inline constexpr short kBadArgument = QX_EPP_E_BAD_ARGUMENT;
inline constexpr short kOpenFailed = QX_EPP_E_OPEN_FAILED;
inline constexpr short kCloseFailed = QX_EPP_E_CLOSE_FAILED;
inline constexpr short kSamStepA = QX_EPP_E_SAM_NO_CHALLENGE;
inline constexpr short kSamStepB = QX_EPP_E_SAM_REFUSED;
inline constexpr short kNotHex = QX_EPP_E_NOT_HEX;
inline constexpr short kNotSent = QX_EPP_E_NOT_SENT;
inline constexpr short kNoReply = QX_EPP_E_NO_REPLY;
inline constexpr short kPinSettingsRefused = QX_EPP_E_PIN_SETTINGS_REFUSED;
inline constexpr short kReentered = QX_EPP_E_REENTERED;
inline constexpr short kNoStartByte = QX_EPP_E_NO_START_BYTE;
inline constexpr short kNoVersionInfo = QX_EPP_E_NO_VERSION_INFO;
inline constexpr short kKeyNowBlocked = QX_EPP_OK_KEY_BLOCKED;
inline constexpr short kKeyNowEnabled = QX_EPP_OK_KEY_ENABLED;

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
    {"04", QX_EPP_OK},          {"15", QX_EPP_E_BAD_ARGUMENT}, {"80", QX_EPP_E_NO_REPLY},
    {"A4", QX_EPP_E_STATUS_A4}, {"B5", QX_EPP_E_STATUS_B5},    {"C4", QX_EPP_E_STATUS_C4},
    {"D5", QX_EPP_E_STATUS_D5}, {"E0", QX_EPP_E_STATUS_E0},    {"F0", QX_EPP_E_STATUS_F0},
    {"F1", QX_EPP_E_STATUS_F1}, {"F2", QX_EPP_E_STATUS_F2},    {"F3", QX_EPP_E_STATUS_F3},
    {"F4", QX_EPP_E_STATUS_F4}, {"F5", QX_EPP_E_STATUS_F5},    {"F6", QX_EPP_E_STATUS_F6},
    {"F7", QX_EPP_E_STATUS_F7},
};
inline constexpr short kUnknownStatus = QX_EPP_E_STATUS_F7;

// The pad's status characters as the result code they stand for: "04" is 0,
// every status the table does not hold is F7's code. Exactly two characters
// count, case-sensitively.
constexpr short StatusResult(std::string_view status) {
    if (status.size() < 2) return kUnknownStatus;
    for (const StatusEntry &entry : kStatusTable) {
        if (status.substr(0, 2) == entry.status) return entry.result;
    }
    return kUnknownStatus;
}

}  // namespace qx
