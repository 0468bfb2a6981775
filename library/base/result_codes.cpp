// SPDX-License-Identifier: Apache-2.0
#include "base/result_codes.h"

#include "QX_EPP_API.h"

namespace qx {

// Every branch returns a string literal, so the pointer stays valid for the whole run and callers
// on different threads can share it. The case values must stay distinct, or the switch no longer
// compiles.
const char *ResultText(short code) {
    switch (code) {
    case kOk: return "success";
    case kBadArgument: return "a wrong or missing argument, or the pad refused a parameter (status 15)";
    case kOpenFailed: return "the serial port could not be opened";
    case kCloseFailed: return "the serial port could not be closed";
    case kSamStepA: return "the SAM card gave no challenge";
    case kSamStepB: return "the SAM card refused the authentication or the key";
    case kNotHex: return "an argument that must be hex text holds a character other than 0-9, A-F";
    case kNotSent: return "the request could not be sent: the port is not open";
    // Several causes share this one code, so the text has to list them all; the code alone cannot
    // tell a caller which one occurred.
    case kNoReply:
        return "no reply, or an incomplete reply, in time; or pad status 80; or no key in time; or the port was "
               "closed during the call";
    case kPinSettingsRefused: return "the pad refused the PIN entry settings";
    case kReentered:
        return "refused: the call was made from inside another call's wait (its idle hook or a window message)";
    // The meaning in brackets, here and in the status texts below, is claimed for the simulated
    // pad only.
    case QX_EPP_E_STATUS_A4: return "pad status A4 (on the simulated pad: a key the command needs is missing)";
    case QX_EPP_E_STATUS_B5: return "pad status B5 (on the simulated pad: no PIN entered)";
    case QX_EPP_E_STATUS_C4: return "pad status C4 (on the simulated pad: wrong access code)";
    case QX_EPP_E_STATUS_D5: return "pad status D5 (on the simulated pad: the PIN block format needs the card number)";
    case QX_EPP_E_STATUS_E0: return "pad status E0 (on the simulated pad: no card in the slot)";
    case kNoStartByte: return "the pad's answer held no start byte";
    case kNoVersionInfo: return "the library's own version information cannot be read";
    case QX_EPP_E_STATUS_F0: return "pad status F0 (on the simulated pad: unknown command)";
    case QX_EPP_E_STATUS_F1: return "pad status F1";
    case QX_EPP_E_STATUS_F2: return "pad status F2";
    case QX_EPP_E_STATUS_F3: return "pad status F3";
    case QX_EPP_E_STATUS_F4: return "pad status F4";
    case QX_EPP_E_STATUS_F5: return "pad status F5";
    case QX_EPP_E_STATUS_F6: return "pad status F6";
    // Also the catch-all for a pad status the library cannot translate, so it does not prove that
    // the pad sent F7.
    case QX_EPP_E_STATUS_F7: return "pad status F7, or a status the library does not know";
    // This code and the next carry QX_EPP_OK names: they tell which state the key is now in, not
    // that a call failed.
    case kKeyNowBlocked: return "the key is now blocked";
    case kKeyNowEnabled: return "the key is now enabled";
    // Keeps the result non-null for any short. A new code without a case of its own ends up here.
    default: return "unknown result code";
    }
}

}  // namespace qx

// Opens no ErrorScope, so asking for a description leaves the thread's last-error text as it was.
extern "C" QX_EPP_EXPORT const char *QX_EPP_CALL QX_EPP_ResultText(short code) {
    return qx::ResultText(code);
}
