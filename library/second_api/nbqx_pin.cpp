// SPDX-License-Identifier: Apache-2.0
// The second family's PIN entry and keypad calls. Each is a fixed sequence of
// QX_EPP_ calls that stops at the first failure and returns the result of
// the last call made; the line of its own goes to the log at level 2.

#include <string>

#include "QX_EPP_API.h"
#include "base/secret_spans.h"
#include "calls/call_log.h"
#include "calls/call_scope.h"
#include "commands/arg16.h"
#include "commands/call_args.h"
#include "commands/command_calls.h"
#include "commands/des_params.h"
#include "link/exchange.h"

namespace {

// The pad's display mode and prompt mode for the family's PIN entries.
constexpr int kDisplayMode = 1;
constexpr int kPromptMode = 0;

// The PIN block format code for nType 1..6, or -1 for none.
int PinBlockFormatCode(short type) {
    static constexpr int kCodes[] = {QX_EPP_PIN_ISO0, QX_EPP_PIN_ASCII, QX_EPP_PIN_ISO1,
                                     QX_EPP_PIN_ISO2, QX_EPP_PIN_ISO3,  QX_EPP_PIN_IBM3624};
    return type >= 1 && type <= 6 ? kCodes[type - 1] : -1;
}

}  // namespace

extern "C" {

QX_EPP_EXPORT short QX_EPP_CALL NBQX_InputPin(int iKMode, int nMKeyNo, int nWKeyNo, int nPinLen, int AddMode,
                                              const char *lpCardNo, int TimeOut) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    const short master = qx::Arg16(nMKeyNo), work = qx::Arg16(nWKeyNo), length = qx::Arg16(nPinLen);
    const short addMode = qx::Arg16(AddMode), timeOut = qx::Arg16(TimeOut);
    const std::string card = qx::MaskedCardNumber(lpCardNo);  // as the log shows it
    short result = qx::ActivWorkPin(master, work);
    if (result != qx::kOk) {
        qx::CallLog(qx::kLevelSecondFamily,
                    qx::Format("NBQX_InputPin:\t%d\t| [nMKeyNo=%d],[nWKeyNo=%d],[nPinLen=%d],[AddMode=%d],"
                               "[lpCardNo=%s],[TimeOut=%d]|",
                               result, master, work, length, addMode, card.c_str(), timeOut));
        return result;
    }
    // The card number goes out for every call; a missing one fails with -1.
    result = qx::PinLoadCardNo(lpCardNo);
    if (result == qx::kOk) result = qx::OpenKeyVoic(QX_EPP_KEYPAD_PIN);
    // A key parameter the pad did not take ends the call with its result.
    if (result == qx::kOk) result = qx::SetWorkKeyMode(qx::Arg16(iKMode));
    if (result == qx::kOk) result = qx::PinStartAdd(length, kDisplayMode, addMode, kPromptMode, timeOut);
    qx::CallLog(qx::kLevelSecondFamily,
                qx::Format("NBQX_InputPin:\t%d\t| [nMKeyNo=%d],[nWKeyNo=%d],[nPinLen=%d],[AddMode=%d],"
                           "[lpCardNo=%s],[TimeOut=%d] |",
                           result, master, work, length, addMode, card.c_str(), timeOut));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL NBQX_GetPinBlock(char *lpPinBlock) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    if (lpPinBlock == nullptr) return qx::kBadArgument;
    qx::EmptyFirstFourBytes(lpPinBlock);
    // Mode 0 sends no key parameter: the pad uses what it has.
    const short result = qx::PinReadPin(0, lpPinBlock);
    qx::CallLog(qx::kLevelSecondFamily, qx::Format("NBQX_GetPinBlock:\t%d| [lpPinBlock=%s] |", result, lpPinBlock));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL NBQX_InputPin2(int nMKeyNo, int nWKeyNo, int nPinLen, int TimeOut) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    const short master = qx::Arg16(nMKeyNo), work = qx::Arg16(nWKeyNo), length = qx::Arg16(nPinLen);
    const short timeOut = qx::Arg16(TimeOut);
    short result = qx::ActivWorkPin(master, work);
    if (result == qx::kOk) result = qx::OpenKeyVoic(QX_EPP_KEYPAD_PIN);
    if (result != qx::kOk) {
        qx::CallLog(qx::kLevelSecondFamily,
                    qx::Format("NBQX_InputPin2:\t%d\t| [nMKeyNo=%d],[nWKeyNo=%d],[nPinLen=%d],[TimeOut=%d] |", result,
                               master, work, length, timeOut));
        return result;
    }
    result = qx::PinStartAdd(length, kDisplayMode, 0, kPromptMode, timeOut);
    qx::CallLog(qx::kLevelSecondFamily,
                qx::Format("NBQX_InputPin2:\t%d\t| [nMKeyNo=%d],[nWKeyNo=%d],[nPinLen=%d],[TimeOut=%d]|", result,
                           master, work, length, timeOut));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL NBQX_GetPinBlock2(int nMKeyNo, int nWKeyNo, int iKMode, int nType,
                                                  const char *lpCardNo, char *lpPinBlock) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    const short master = qx::Arg16(nMKeyNo), work = qx::Arg16(nWKeyNo), mode = qx::Arg16(iKMode);
    const short type = qx::Arg16(nType);
    const std::string card = qx::MaskedCardNumber(lpCardNo);  // as the log shows it
    if (lpPinBlock == nullptr) return qx::kBadArgument;
    qx::EmptyFirstFourBytes(lpPinBlock);

    // This call activates with the working-key number for both numbers;
    // applications written against it rely on that.
    short result = qx::ActivWorkPin(work, work);
    if (result != qx::kOk) {
        qx::CallLog(qx::kLevelSecondFamily,
                    qx::Format("NBQX_GetPinBlock2:\t%d\t| nMKeyNo=%d],[nWKeyNo=%d],[iKMode=%d],[nType=%d],"
                               "[lpCardNo=%s]\t|\t[lpPinBlock=%s |",
                               result, master, work, mode, type, card.c_str(), lpPinBlock));
        return result;
    }
    const int format = PinBlockFormatCode(type);
    // A format the pad did not take would have the block built in another one.
    if (format >= 0) result = qx::SetDesPara(QX_EPP_PARA_PIN_FORMAT, format);
    if (result == qx::kOk) result = qx::PinLoadCardNo(lpCardNo);
    if (result != qx::kOk) {
        qx::CallLog(qx::kLevelSecondFamily,
                    qx::Format("NBQX_GetPinBlock2:\t%d\t| [nMKeyNo=%d],[nWKeyNo=%d],[iKMode=%d],[nType=%d],"
                               "[lpCardNo=%s]\t|\t[lpPinBlock=%s |",
                               result, master, work, mode, type, card.c_str(), lpPinBlock));
        return result;
    }
    result = qx::PinReadPin(mode, lpPinBlock);
    qx::CallLog(qx::kLevelSecondFamily,
                qx::Format("NBQX_GetPinBlock2:\t%d| [nMKeyNo=%d],[nWKeyNo=%d],[iKMode=%d],[nType=%d],"
                           "[lpCardNo=%s]\t|\t[lpPinBlock=%s |",
                           result, master, work, mode, type, card.c_str(), lpPinBlock));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL NBQX_GetOnechar(char *lpKey, int iTimeOut) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    if (lpKey == nullptr) return qx::kBadArgument;
    qx::EmptyFirstFourBytes(lpKey);
    const short result = qx::PinReportPressed(lpKey, qx::Arg16(iTimeOut));
    qx::CallLog(qx::kLevelSecondFamily, qx::Format("NBQX_GetOnechar:\t%d\t| [lpKey=%s] |", result, lpKey));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL NBQX_OpenClosePin(int nValue) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    const short value = qx::Arg16(nValue);
    const short result = qx::OpenKeyVoic(value != 0 ? QX_EPP_KEYPAD_PLAIN : QX_EPP_KEYPAD_CLOSED);
    qx::CallLog(qx::kLevelSecondFamily, qx::Format("NBQX_OpenClosePin:\t%d\t| [nValue=%d |", result, value));
    return result;
}

}  // extern "C"
