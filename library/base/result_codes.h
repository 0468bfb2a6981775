// SPDX-License-Identifier: Apache-2.0
// The result codes every call returns, under the names the library's code
// uses; their values are the public header's, which names them for callers.
#pragma once

#include "QX_EPP_API.h"

namespace qx {

// Codes of the library's own, besides the pad's translated status
// (wire/status_codes.h).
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

}  // namespace qx
