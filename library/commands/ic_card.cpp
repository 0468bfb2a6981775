// SPDX-License-Identifier: Apache-2.0
// IC card pass-through: power, APDUs and slot types. APDUs and answers are
// carried as hex text and never interpreted here; a card-level error in the
// status word is still a successful exchange.

#include <cstring>
#include <string>

#include "QX_EPP_API.h"
#include "base/hex.h"
#include "calls/call_log.h"
#include "calls/call_scope.h"
#include "commands/arg16.h"
#include "commands/call_args.h"
#include "commands/command_codes.h"
#include "link/exchange.h"

namespace {


// A slot-type answer is the slot number byte and the type byte.
constexpr std::size_t kSlotTypeChars = 4;
// A card's response ends with its status word; its answer to reset holds at
// least the initial character and the format byte.
constexpr std::size_t kStatusWordChars = 4;
constexpr std::size_t kShortestAnswerChars = 4;

// A key transformation APDU (class 00, instruction 88, P1 01) has the SAM card
// answer with a key in the clear: its response data never reaches a log or a
// trace, only its status word (the last four digits) does.
bool IsKeyTransformApdu(const char *apduHex) { return std::strncmp(apduHex, "008801", 6) == 0; }
constexpr qx::SecretSpan kKeyTransformAnswer[] = {{.keepLast = 4}};

}  // namespace

extern "C" {

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ICOnPower(char *cpExValue) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    if (cpExValue == nullptr) return qx::kBadArgument;
    std::string answer;
    const short result =
        qx::ExchangeCommand(qx::command::kPowerUp, 0, "", answer, 2, qx::ReplyShape::AtLeast(kShortestAnswerChars));
    qx::WriteOutput(cpExValue, answer, qx::kMaxReplyChars);  // empty on failure
    if (result == qx::kOk) {
        qx::CallLog(qx::kLevelFirstFamily,
                    qx::Format("QX_EPP_ICOnPower:\t|   %d\t| [cpExValue=%s]\t|\n", result, cpExValue));
    } else {
        qx::CallLog(qx::kLevelFirstFamily, qx::Format("QX_EPP_ICOnPower:\t|   %d\n", result));
    }
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ICControl(const char *lpValue, char *cpExValue) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    if (lpValue == nullptr) {
        qx::CallLog(qx::kLevelFirstFamily, "QX_EPP_ICControl:\t|   -1\t| [lpValue=NUL]\t|\n");
        return qx::kBadArgument;
    }
    if (qx::IsHexText(lpValue) != 0) return qx::kNotHex;
    if (cpExValue == nullptr) return qx::kBadArgument;

    // An odd last digit is not sent.
    const int apduBytes = static_cast<int>(std::strlen(lpValue) / 2);
    const qx::SecretSpans answerSecrets = IsKeyTransformApdu(lpValue) ? kKeyTransformAnswer : qx::SecretSpans{};
    // The answer to a key transformation is a key in the clear.
    qx::SecretText response;
    const short result = qx::ExchangeCommand(qx::command::kApdu, apduBytes, lpValue, response, 3,
                                             qx::ReplyShape::AtLeast(kStatusWordChars), {.reply = answerSecrets});
    if (result == qx::kOk) {
        qx::WriteOutput(cpExValue, response, qx::kMaxReplyChars);
        const std::string shown = qx::Masked(cpExValue, answerSecrets);
        qx::CallLog(qx::kLevelFirstFamily, qx::Format("QX_EPP_ICControl:\t|   %d\t| [lpValue=%s],[cpExValue=%s]\t|\n",
                                                      result, lpValue, shown.c_str()));
    } else {
        qx::CallLog(qx::kLevelFirstFamily,
                    qx::Format("QX_EPP_ICControl:\t|   %d\t| [lpValue=%s]\t|\n", result, lpValue));
    }
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ICDownPower(void) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    std::string reply;
    const short result = qx::ExchangeCommand(qx::command::kPowerDown, 0, "", reply, 2, qx::ReplyShape::None());
    qx::CallLog(qx::kLevelFirstFamily, qx::Format("QX_EPP_ICDownPower:\t|   %d\n", result));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_SetICType(int iIC, int iICType) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    const short slot = qx::Arg16(iIC);
    const short type = qx::Arg16(iICType);
    short result = qx::kBadArgument;
    if (qx::FitsByte(slot) && qx::FitsByte(type)) {
        std::string reply;
        result = qx::ExchangeCommand(qx::command::kSetSlotType, 2, qx::Format("%02X%02X", slot, type), reply, 2,
                                     qx::ReplyShape::None());
    }
    // The type is printed padded with a blank, not a zero.
    qx::CallLog(qx::kLevelFirstFamily,
                qx::Format("QX_EPP_SetICType:\t|   %d\t| [iIC=%d],[iICType=0x%2X]\t|\n", result, slot, type));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ReadICType(int iIC, char *cpICType) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    const short slot = qx::Arg16(iIC);
    if (cpICType == nullptr) return qx::kBadArgument;
    short result = qx::kBadArgument;
    std::string answer;
    if (qx::FitsByte(slot)) {
        result = qx::ExchangeCommand(qx::command::kReadSlotType, 1, qx::Format("%02X", slot), answer, 2,
                                     qx::ReplyShape::Exactly(kSlotTypeChars));
    }
    if (result == qx::kOk) {
        qx::WriteOutput(cpICType, answer, kSlotTypeChars);
        qx::CallLog(qx::kLevelFirstFamily,
                    qx::Format("QX_EPP_ReadICType:\t|   %d\t| [iIC=%d],[cpICType=%s]\t|\n", result, slot, cpICType));
    } else {
        qx::CallLog(qx::kLevelFirstFamily, qx::Format("QX_EPP_ReadICType:\t|   %d\t| [iIC=%d]\t|\n", result, slot));
    }
    return result;
}

}  // extern "C"
