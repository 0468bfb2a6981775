// SPDX-License-Identifier: Apache-2.0
// PIN entry and keypad: selecting keys, opening the keypad, the card number,
// starting the entry, picking up key reports and reading the PIN block.
// The PIN never reaches the library: the pad reports key events only and
// hands the block back encrypted.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "QX_EPP_API.h"
#include "base/hex.h"
#include "calls/call_log.h"
#include "calls/call_scope.h"
#include "commands/arg16.h"
#include "commands/call_args.h"
#include "commands/command_codes.h"
#include "commands/des_params.h"
#include "link/comm_port.h"
#include "link/exchange.h"

namespace {


constexpr int kCardDigits = 12;
constexpr int kPinBlockChars = 16;
// The pad's PIN block reply: the 8-byte block and at least one byte more.
constexpr std::size_t kMinPinReplyChars = 18;

// Key switches are the values 0x38..0x40 and 0x49 and above (key code + 0x80);
// the pad answers them with one byte.
bool IsKeySwitch(short value) { return (value >= 0x38 && value <= 0x40) || value >= 0x49; }

// The pad answers a key switch with the value sent when the key is now
// blocked, and with the value - 0x80 when it is now enabled.
short KeySwitchResult(short value, const std::string &reply, short exchanged) {
    if (reply.size() < 2) return exchanged;
    const int answer = qx::HexPairValue(reply[0], reply[1]);
    if (answer == value) return qx::kKeyNowBlocked;
    if (answer == value - QX_EPP_KEY_SWITCH) return qx::kKeyNowEnabled;
    return exchanged;
}

// Where the 12 digits the pad takes start in the card number: shorter
// numbers get leading zeros (a negative start), a 16-digit number padded with
// four zeros keeps its last 12, any other longer number gives the 12
// rightmost digits before its check digit.
int FirstDigitSent(std::string_view number) {
    const int n = static_cast<int>(number.size());
    if (n <= kCardDigits) return n - kCardDigits;
    if (n == 16 && number.starts_with("0000")) return 4;
    return n - 1 - kCardDigits;
}

std::string TwelveCardDigits(std::string_view number) {
    const int first = FirstDigitSent(number);
    std::string digits;
    for (int i = first; i < first + kCardDigits; ++i) digits += i < 0 ? '0' : number[static_cast<std::size_t>(i)];
    return digits;
}

// The payload's digits the wire trace may show: those that are among the
// card number's first six or last four (and the leading zeros of a short
// one). Each digit goes out as two hex characters ("3X").
qx::SecretSpan CardDigitsShown(std::string_view number) {
    const int n = static_cast<int>(number.size());
    const int first = FirstDigitSent(number);
    const int head = std::clamp(qx::kCardNumberHead - first, 0, kCardDigits);
    const int tail = std::clamp(first + kCardDigits - (n - qx::kCardNumberTail), 0, kCardDigits);
    return {.keepFirst = 2 * static_cast<std::size_t>(head), .keepLast = 2 * static_cast<std::size_t>(tail)};
}

}  // namespace

extern "C" {

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ActivWorkPin(int iMKeyNo, int iWKeyNo) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    const short master = qx::Arg16(iMKeyNo);
    const short work = qx::Arg16(iWKeyNo);
    std::string reply;
    short result = qx::kBadArgument;
    if (qx::FitsByte(master) && qx::FitsByte(work)) {
        result = qx::ExchangeCommand(qx::command::kActivateKeys, 2, qx::Format("%02X%02X", master, work), reply, 2,
                                     qx::ReplyShape::None());
    }
    qx::CallLog(
        qx::kLevelFirstFamily,
        qx::Format("QX_EPP_ActivWorkPin:\t|   %d\t| [iMKeyNo=0x%02X],[iWKeyNo=0x%02X]\t|\n", result, master, work));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_OpenKeyVoic(int iValue) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    const short value = qx::Arg16(iValue);
    std::string reply;
    short result = qx::kBadArgument;
    if (qx::FitsByte(value)) {
        // A key switch is answered with one byte; whatever answers the
        // keypad modes is not used.
        const qx::ReplyShape shape = IsKeySwitch(value) ? qx::ReplyShape::Exactly(2) : qx::ReplyShape::Any();
        result = qx::ExchangeCommand(qx::command::kKeypad, 1, qx::Format("%02X", value), reply, 3, shape);
        if (IsKeySwitch(value)) result = KeySwitchResult(value, reply, result);
    }
    qx::CallLog(qx::kLevelFirstFamily, qx::Format("QX_EPP_OpenKeyVoic:\t|   %d\t| [iValue=0x%02X] |\n", result, value));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinLoadCardNo(const char *lpCardNo) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    if (lpCardNo == nullptr) {
        qx::CallLog(qx::kLevelFirstFamily,
                    qx::Format("QX_EPP_PinLoadCardNo:\t|   -1\t| [lpCardNo=%s]\t|\n", qx::TextOrNull(lpCardNo)));
        return qx::kBadArgument;
    }
    if (qx::IsHexText(lpCardNo) != 0) return qx::kNotHex;

    const std::string digits = TwelveCardDigits(lpCardNo);
    const std::string payload =
        qx::BytesToHex(reinterpret_cast<const std::uint8_t *>(digits.data()), kCardDigits);
    // The pad needs every digit; the trace and the log show no more of the
    // card number than its first six and last four digits.
    const qx::SecretSpan shown[] = {CardDigitsShown(lpCardNo)};
    std::string reply;
    const short result = qx::ExchangeCommand(qx::command::kLoadCardNumber, kCardDigits, payload, reply, 3,
                                             qx::ReplyShape::None(), {.request = shown});
    qx::CallLog(qx::kLevelFirstFamily, qx::Format("QX_EPP_PinLoadCardNo:\t|   %d\t| [lpCardNo=%s]\t|\n", result,
                                                  qx::MaskedCardNumber(lpCardNo).c_str()));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinStartAdd(int iPinLen, int iDispMode, int iPINMode, int iPromMode,
                                                   int iTimeOut) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    const short fields[] = {qx::Arg16(iPinLen), qx::Arg16(iDispMode), qx::Arg16(iPINMode),
                            qx::Arg16(iPromMode), qx::Arg16(iTimeOut)};
    bool allBytes = true;
    std::string payload;
    for (short field : fields) {
        allBytes = allBytes && qx::FitsByte(field);
        payload += qx::Format("%02X", field);
    }
    short result = qx::kBadArgument;
    if (allBytes) {
        std::string reply;
        result = qx::ExchangeCommand(qx::command::kStartPinEntry, 5, payload, reply, 3, qx::ReplyShape::None());
        // The pad answers settings it cannot use with status 15.
        if (result == qx::kBadArgument) return qx::kPinSettingsRefused;
    }
    qx::CallLog(qx::kLevelFirstFamily,
                qx::Format("QX_EPP_PinStartAdd:\t|   %d\t| [iPinLen=%d],[iDispMode=%d],[iPINMode=%d],"
                           "[iPromMode=%d],[iTimeOut=%d]\t|\n",
                           result, fields[0], fields[1], fields[2], fields[3], fields[4]));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinReportPressed(char *cpKey, int iWaitMs) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    if (cpKey == nullptr) return qx::kBadArgument;
    qx::CommPort &port = qx::CommPort::Instance();
    if (port.HeldByParentProcess()) return qx::kOpenFailed;
    port.ClearReceived();
    // During an entry the pad sends one raw byte per key on its own.
    if (port.WaitKey(1, qx::Arg16(iWaitMs)) <= 0) return qx::kNoReply;

    const char key = port.Received()[0];
    cpKey[0] = key;
    cpKey[1] = '\0';
    // The byte goes to the log as a signed character: keys above 0x7F show
    // as eight hex digits, as log readers know them.
    qx::CallLog(qx::kLevelFirstFamily, qx::Format("QX_EPP_PinReportPressed:|   0\t| [cpKey=%s],[HEX=%02X]\t|", cpKey,
                                                  static_cast<int>(static_cast<signed char>(key))));
    return qx::kOk;
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinReadPin(int iKMode, char *cpPinBlock) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    const short mode = qx::Arg16(iKMode);
    if (mode < 0 || mode > 6) {
        // The result column shows 1 although the call returns -1; log
        // readers know the line this way.
        qx::CallLog(qx::kLevelFirstFamily, qx::Format("QX_EPP_PinReadPin:\t|   1\t| [nWKMode=%d]\t|", mode));
        return qx::kBadArgument;
    }
    if (cpPinBlock == nullptr) return qx::kBadArgument;

    // A key parameter the pad did not take (or whose reply is still on its
    // way) leaves nothing to read the block with.
    short result = qx::SetWorkKeyMode(mode);
    std::string reply;
    if (result == qx::kOk) {
        result = qx::ExchangeCommand(qx::command::kReadPinBlock, 0, "", reply, 4,
                                     qx::ReplyShape::AtLeast(kMinPinReplyChars));
    }
    if (result == qx::kOk) qx::WriteOutput(cpPinBlock, reply, kPinBlockChars);
    // After a failure the caller's buffer is as the caller left it, perhaps
    // without a terminator: the line reads no more than the block's digits.
    qx::CallLog(qx::kLevelFirstFamily,
                qx::Format("QX_EPP_PinReadPin:\t|   %d\t| [iKMode=%d]\t|\t[cpPinBlock=%.*s]\t|\n", result, mode,
                           kPinBlockChars, cpPinBlock));
    return result;
}

}  // extern "C"
