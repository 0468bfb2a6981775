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
#include "commands/command_calls.h"
#include "link/exchange.h"
#include "wire/apdu_codes.h"
#include "wire/command_codes.h"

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
bool IsKeyTransformApdu(const char *apduHex) {
    const std::string head = qx::Format("%02X%02X01", qx::apdu::kClass, qx::apdu::kKeyTransformation);
    return std::strncmp(apduHex, head.c_str(), head.size()) == 0;
}
constexpr qx::SecretSpan kKeyTransformAnswer[] = {{.keepLast = 4}};

short SetICType(short slot, short type) {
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

short ReadICType(short slot, char *type) {
    if (type == nullptr) return qx::kBadArgument;
    short result = qx::kBadArgument;
    std::string answer;
    if (qx::FitsByte(slot)) {
        result = qx::ExchangeCommand(qx::command::kReadSlotType, 1, qx::Format("%02X", slot), answer, 2,
                                     qx::ReplyShape::Exactly(kSlotTypeChars));
    }
    if (result == qx::kOk) {
        qx::WriteOutput(type, answer, kSlotTypeChars);
        qx::CallLog(qx::kLevelFirstFamily,
                    qx::Format("QX_EPP_ReadICType:\t|   %d\t| [iIC=%d],[cpICType=%s]\t|\n", result, slot, type));
    } else {
        qx::CallLog(qx::kLevelFirstFamily, qx::Format("QX_EPP_ReadICType:\t|   %d\t| [iIC=%d]\t|\n", result, slot));
    }
    return result;
}

}  // namespace

namespace qx {

short ICOnPower(char *answerToReset) {
    if (answerToReset == nullptr) return kBadArgument;
    std::string answer;
    const short result =
        ExchangeCommand(command::kPowerUp, 0, "", answer, 2, ReplyShape::AtLeast(kShortestAnswerChars));
    WriteOutput(answerToReset, answer, kMaxReplyChars);  // empty on failure
    if (result == kOk) {
        CallLog(kLevelFirstFamily, Format("QX_EPP_ICOnPower:\t|   %d\t| [cpExValue=%s]\t|\n", result, answerToReset));
    } else {
        CallLog(kLevelFirstFamily, Format("QX_EPP_ICOnPower:\t|   %d\n", result));
    }
    return result;
}

short ICControl(const char *apdu, char *response) {
    if (apdu == nullptr) {
        CallLog(kLevelFirstFamily, "QX_EPP_ICControl:\t|   -1\t| [lpValue=NUL]\t|\n");
        return kBadArgument;
    }
    if (IsHexText(apdu) != 0) return kNotHex;
    if (response == nullptr) return kBadArgument;

    // An odd last digit is not sent.
    const int apduBytes = static_cast<int>(std::strlen(apdu) / 2);
    const SecretSpans answerSecrets = IsKeyTransformApdu(apdu) ? kKeyTransformAnswer : SecretSpans{};
    // The answer to a key transformation is a key in the clear.
    SecretText answer;
    const short result = ExchangeCommand(command::kApdu, apduBytes, apdu, answer, 3,
                                         ReplyShape::AtLeast(kStatusWordChars), {.reply = answerSecrets});
    if (result == kOk) {
        WriteOutput(response, answer, kMaxReplyChars);
        const std::string shown = Masked(response, answerSecrets);
        CallLog(kLevelFirstFamily, Format("QX_EPP_ICControl:\t|   %d\t| [lpValue=%s],[cpExValue=%s]\t|\n", result,
                                          apdu, shown.c_str()));
    } else {
        CallLog(kLevelFirstFamily, Format("QX_EPP_ICControl:\t|   %d\t| [lpValue=%s]\t|\n", result, apdu));
    }
    return result;
}

short ICDownPower() {
    std::string reply;
    const short result = ExchangeCommand(command::kPowerDown, 0, "", reply, 2, ReplyShape::None());
    CallLog(kLevelFirstFamily, Format("QX_EPP_ICDownPower:\t|   %d\n", result));
    return result;
}

}  // namespace qx

extern "C" {

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ICOnPower(char *cpExValue) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::ICOnPower(cpExValue);
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ICControl(const char *lpValue, char *cpExValue) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::ICControl(lpValue, cpExValue);
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ICDownPower(void) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::ICDownPower();
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_SetICType(int iIC, int iICType) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return SetICType(qx::Arg16(iIC), qx::Arg16(iICType));
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ReadICType(int iIC, char *cpICType) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return ReadICType(qx::Arg16(iIC), cpICType);
}

}  // extern "C"
