// SPDX-License-Identifier: Apache-2.0
// The second family's IC card calls. NBQX_Set_RDIC runs the slot commands
// itself and, like the power and APDU wrappers, writes no line of its own.

#include <string>

#include "QX_EPP_API.h"
#include "base/secret_text.h"
#include "calls/call_log.h"
#include "calls/call_scope.h"
#include "commands/arg16.h"
#include "commands/call_args.h"
#include "commands/command_calls.h"
#include "link/exchange.h"
#include "wire/command_codes.h"

namespace {

// A slot-type answer is the slot number byte and the type byte.
constexpr std::size_t kSlotTypeChars = 4;

}  // namespace

extern "C" {

QX_EPP_EXPORT short QX_EPP_CALL NBQX_Set_RDIC(int iIC, char *lpType, int nSet) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    const short slot = qx::Arg16(iIC);
    if (lpType == nullptr || !qx::FitsByte(slot)) return qx::kBadArgument;
    std::string reply;
    short result;
    if (qx::Arg16(nSet) != 0) {
        // The type text goes to the pad as it stands, unchecked.
        const std::string payload = qx::Format("%02X%s", slot, lpType);
        result = qx::ExchangeCommand(qx::command::kSetSlotType, static_cast<int>(payload.size() / 2), payload, reply, 2,
                                     qx::ReplyShape::None());
    } else {
        result = qx::ExchangeCommand(qx::command::kReadSlotType, 1, qx::Format("%02X", slot), reply, 2,
                                     qx::ReplyShape::Exactly(kSlotTypeChars));
    }
    if (result != qx::kOk) return result;
    qx::WriteOutput(lpType, reply, kSlotTypeChars);
    return qx::kOk;
}

QX_EPP_EXPORT short QX_EPP_CALL NBQX_Up_DownPower(char *cpExValue, int nPower) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::Arg16(nPower) != 0 ? qx::ICOnPower(cpExValue) : qx::ICDownPower();
}

QX_EPP_EXPORT short QX_EPP_CALL NBQX_ICControl(const char *lpValue, char *cpExValue) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    if (cpExValue == nullptr) return qx::kBadArgument;
    char response[qx::kMaxReplyChars + 1] = {};
    const short result = qx::ICControl(lpValue, response);
    if (result == qx::kOk) qx::WriteOutput(cpExValue, response, qx::kMaxReplyChars);
    qx::WipeMemory(response, sizeof response);  // a card's answer may be a key in the clear
    return result;
}

}  // extern "C"
