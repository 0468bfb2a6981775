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
#include "commands/command_calls.h"
#include "commands/des_params.h"
#include "link/comm_port.h"
#include "link/exchange.h"
#include "wire/command_codes.h"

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

namespace qx {

short ActivWorkPin(short masterKey, short workKey) {
    std::string reply;
    short result = kBadArgument;
    if (FitsByte(masterKey) && FitsByte(workKey)) {
        result = ExchangeCommand(command::kActivateKeys, 2, Format("%02X%02X", masterKey, workKey), reply, 2,
                                 ReplyShape::None());
    }
    CallLog(kLevelFirstFamily,
            Format("QX_EPP_ActivWorkPin:\t|   %d\t| [iMKeyNo=0x%02X],[iWKeyNo=0x%02X]\t|\n", result, masterKey, workKey));
    return result;
}

short OpenKeyVoic(short value) {
    std::string reply;
    short result = kBadArgument;
    if (FitsByte(value)) {
        // A key switch is answered with one byte; whatever answers the
        // keypad modes is not used.
        const ReplyShape shape = IsKeySwitch(value) ? ReplyShape::Exactly(2) : ReplyShape::Any();
        result = ExchangeCommand(command::kKeypad, 1, Format("%02X", value), reply, 3, shape);
        if (IsKeySwitch(value)) result = KeySwitchResult(value, reply, result);
    }
    CallLog(kLevelFirstFamily, Format("QX_EPP_OpenKeyVoic:\t|   %d\t| [iValue=0x%02X] |\n", result, value));
    return result;
}

short PinLoadCardNo(const char *cardNumber) {
    if (cardNumber == nullptr) {
        CallLog(kLevelFirstFamily, Format("QX_EPP_PinLoadCardNo:\t|   -1\t| [lpCardNo=%s]\t|\n", TextOrNull(cardNumber)));
        return kBadArgument;
    }
    if (IsHexText(cardNumber) != 0) return kNotHex;

    const std::string digits = TwelveCardDigits(cardNumber);
    const std::string payload = BytesToHex(reinterpret_cast<const std::uint8_t *>(digits.data()), kCardDigits);
    // The pad needs every digit; the trace and the log show no more of the
    // card number than its first six and last four digits.
    const SecretSpan shown[] = {CardDigitsShown(cardNumber)};
    std::string reply;
    const short result = ExchangeCommand(command::kLoadCardNumber, kCardDigits, payload, reply, 3, ReplyShape::None(),
                                         {.request = shown});
    CallLog(kLevelFirstFamily, Format("QX_EPP_PinLoadCardNo:\t|   %d\t| [lpCardNo=%s]\t|\n", result,
                                      MaskedCardNumber(cardNumber).c_str()));
    return result;
}

short PinStartAdd(short pinLength, short displayMode, short pinMode, short promptMode, short timeOut) {
    const short fields[] = {pinLength, displayMode, pinMode, promptMode, timeOut};
    bool allBytes = true;
    std::string payload;
    for (short field : fields) {
        allBytes = allBytes && FitsByte(field);
        payload += Format("%02X", field);
    }
    short result = kBadArgument;
    if (allBytes) {
        std::string reply;
        result = ExchangeCommand(command::kStartPinEntry, 5, payload, reply, 3, ReplyShape::None());
        // The pad answers settings it cannot use with status 15.
        if (result == kBadArgument) return kPinSettingsRefused;
    }
    CallLog(kLevelFirstFamily, Format("QX_EPP_PinStartAdd:\t|   %d\t| [iPinLen=%d],[iDispMode=%d],[iPINMode=%d],"
                                      "[iPromMode=%d],[iTimeOut=%d]\t|\n",
                                      result, pinLength, displayMode, pinMode, promptMode, timeOut));
    return result;
}

short PinReportPressed(char *key, short waitMs) {
    if (key == nullptr) return kBadArgument;
    CommPort &port = CommPort::Instance();
    if (port.HeldByParentProcess()) return kOpenFailed;
    port.ClearReceived();
    // During an entry the pad sends one raw byte per key on its own.
    if (port.WaitKey(1, waitMs) <= 0) return kNoReply;

    const char pressed = port.Received()[0];
    key[0] = pressed;
    key[1] = '\0';
    // The byte goes to the log as a signed character: keys above 0x7F show
    // as eight hex digits, as log readers know them.
    CallLog(kLevelFirstFamily, Format("QX_EPP_PinReportPressed:|   0\t| [cpKey=%s],[HEX=%02X]\t|", key,
                                      static_cast<int>(static_cast<signed char>(pressed))));
    return kOk;
}

short PinReadPin(short keyMode, char *pinBlock) {
    if (keyMode < 0 || keyMode > 6) {
        // The result column shows 1 although the call returns -1; log
        // readers know the line this way.
        CallLog(kLevelFirstFamily, Format("QX_EPP_PinReadPin:\t|   1\t| [nWKMode=%d]\t|", keyMode));
        return kBadArgument;
    }
    if (pinBlock == nullptr) return kBadArgument;

    // A key parameter the pad did not take (or whose reply is still on its
    // way) leaves nothing to read the block with.
    short result = SetWorkKeyMode(keyMode);
    std::string reply;
    if (result == kOk) {
        result = ExchangeCommand(command::kReadPinBlock, 0, "", reply, 4, ReplyShape::AtLeast(kMinPinReplyChars));
    }
    if (result == kOk) WriteOutput(pinBlock, reply, kPinBlockChars);
    // After a failure the caller's buffer is as the caller left it, perhaps
    // without a terminator: the line reads no more than the block's digits.
    CallLog(kLevelFirstFamily, Format("QX_EPP_PinReadPin:\t|   %d\t| [iKMode=%d]\t|\t[cpPinBlock=%.*s]\t|\n", result,
                                      keyMode, kPinBlockChars, pinBlock));
    return result;
}

}  // namespace qx

extern "C" {

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ActivWorkPin(int iMKeyNo, int iWKeyNo) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::ActivWorkPin(qx::Arg16(iMKeyNo), qx::Arg16(iWKeyNo));
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_OpenKeyVoic(int iValue) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::OpenKeyVoic(qx::Arg16(iValue));
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinLoadCardNo(const char *lpCardNo) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::PinLoadCardNo(lpCardNo);
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinStartAdd(int iPinLen, int iDispMode, int iPINMode, int iPromMode,
                                                   int iTimeOut) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::PinStartAdd(qx::Arg16(iPinLen), qx::Arg16(iDispMode), qx::Arg16(iPINMode), qx::Arg16(iPromMode),
                           qx::Arg16(iTimeOut));
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinReportPressed(char *cpKey, int iWaitMs) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::PinReportPressed(cpKey, qx::Arg16(iWaitMs));
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinReadPin(int iKMode, char *cpPinBlock) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::PinReadPin(qx::Arg16(iKMode), cpPinBlock);
}

}  // extern "C"
