// SPDX-License-Identifier: Apache-2.0
// The pad's status bytes and the result codes they stand for, in one place:
// the library translates every reply with this table and the trace decoder
// reads replies with it. Header-only, so that both can read it.
#pragma once

#include <string_view>

#include "QX_EPP_API.h"

namespace qx {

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
