// SPDX-License-Identifier: Apache-2.0
// CardReader, chip only: one service per IC slot of the pad and one for its SAM.
#include <QX_EPP_API.h>

#include "handlers.h"
#include "pad.h"
#include "runtime.h"

namespace xfs4iot {
namespace {

constexpr int kCpuCard = 0x88;
constexpr size_t kLongestApdu = 251;

// The pad acts on its current slot, so every chip command selects its own first.
short SelectSlot(const ServiceInfo &service) { return QX_EPP_SetICType(service.icSlot, kCpuCard); }

}  // namespace

Outcome CardReaderChipPower(CommandContext &context) {
    const std::string power = RequiredString(context.payload(), "chipPower");
    if (power != "cold" && power != "warm" && power != "off") throw BadPayload("chipPower is cold, warm or off");
    // A warm reset is a valid request that the pad cannot do, so it gets a command error and not
    // BadPayload, which is for values outside the three words.
    if (power == "warm") return CommandError("chipPowerNotSupported");
    const int slot = context.service().icSlot;
    short result = SelectSlot(context.service());
    char answer[512] = {};
    if (result == 0) result = power == "cold" ? QX_EPP_ICOnPower(answer) : QX_EPP_ICDownPower();
    // Result 7 is recorded as an empty slot before the error goes back, so a later status shows
    // it. Other failures leave the recorded state as it was.
    if (result == 7) State().setChipPower(slot, "noCard");
    if (result != 0) return OutcomeOf(result, power == "cold" ? "QX_EPP_ICOnPower" : "QX_EPP_ICDownPower");
    State().setChipPower(slot, power == "cold" ? "online" : "poweredOff");
    Outcome outcome;
    // The pad answers in hex text, which becomes bytes and then Base64: 3B00 is two bytes and is
    // sent as OwA=. Powering off has no answer, so its payload stays empty.
    if (power == "cold") outcome.payload = Json{{"chipData", EncodeBase64(FromHex(answer))}};
    return outcome;
}

Outcome CardReaderChipIO(CommandContext &context) {
    const Json &payload = context.payload();
    const std::string protocol = RequiredString(payload, "chipProtocol");
    // The protocol is only checked and sent back in the answer; it is not passed to the pad.
    if (protocol != "chipT0" && protocol != "chipT1" && protocol != "chipProtocolNotRequired") {
        return CommandError("protocolNotSupported");
    }
    const auto apdu = OptionalBytes(payload, "chipData");
    // Four bytes are the shortest APDU, a bare header of class, instruction and two parameters.
    if (!apdu || apdu->size() < 4 || apdu->size() > kLongestApdu) throw BadPayload("chipData must be an APDU of 4 to 251 bytes");
    short result = SelectSlot(context.service());
    char response[512] = {};
    if (result == 0) result = QX_EPP_ICControl(ToHex(*apdu).c_str(), response);
    if (result != 0) return OutcomeOf(result, "QX_EPP_ICControl");
    Outcome outcome;
    // A card's error status word is still an answer: it ends the response.
    outcome.payload = Json{{"chipProtocol", protocol}, {"chipData", EncodeBase64(FromHex(response))}};
    return outcome;
}

Outcome CardReaderReset(CommandContext &context) {
    const auto to = OptionalString(context.payload(), "to");
    if (to && *to != "currentPosition" && *to != "auto" && *to != "exit" && *to != "retain") {
        throw BadPayload("to is exit, retain, currentPosition or auto");
    }
    // Only exit and retain get here: known words, but they would move the card. No value at all
    // counts as leaving it in place.
    if (to && *to != "currentPosition" && *to != "auto") return Fail("unsupportedData", "the card cannot be moved");
    short result = SelectSlot(context.service());
    if (result == 0) result = QX_EPP_ICDownPower();
    if (result != 0) return OutcomeOf(result, "QX_EPP_ICDownPower");
    // Set only after the pad has powered the chip down, so a failed reset leaves the recorded
    // state alone.
    State().setChipPower(context.service().icSlot, "poweredOff");
    return {};
}

}  // namespace xfs4iot
