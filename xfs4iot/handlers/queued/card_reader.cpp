// SPDX-License-Identifier: Apache-2.0
// CardReader, chip only: one service per IC slot of the pad and one for its SAM.
#include "handlers/queued/queued.h"
#include "protocol/encoding.h"
#include "protocol/fields.h"

namespace xfs4iot {
namespace {

constexpr size_t kLongestApdu = 251;

// Powers the chip of the service's slot (a cold reset when it is powered
// already); `atr` gets its answer to reset, as bytes.
Outcome PowerUp(CommandContext &context, Shared &shared, Pad &pad, std::string &atr) {
    const int slot = context.service().icSlot;
    std::string answer;
    const PadResult result = pad.chipPowerOn(slot, answer);
    if (result.noCard()) shared.state.setChipPower(slot, ChipPower::NoCard);
    if (!result.ok()) return pad.outcome(result, "QX_EPP_ICOnPower");
    shared.state.setChipPower(slot, ChipPower::Online);
    atr = FromHex(answer);
    return {};
}

// The sources of data a reader may be asked for; this one reads the chip alone.
constexpr const char *kOtherSources[] = {"track1", "track2", "track3", "security", "fluxInactive", "watermark",
                                         "memoryChip", "track1Front", "frontImage", "backImage", "track1JIS",
                                         "track3JIS", "ddi"};

}  // namespace

Outcome CardReaderChipPower(CommandContext &context, Shared &shared, Pad &pad) {
    const std::string power = RequiredString(context.payload(), "chipPower");
    if (power != "cold" && power != "warm" && power != "off") throw BadPayload("chipPower is cold, warm or off");
    if (power == "warm") return CommandError("chipPowerNotSupported");
    Outcome outcome;
    if (power == "cold") {
        std::string atr;
        if (Outcome up = PowerUp(context, shared, pad, atr); !up.ok()) return up;
        outcome.payload = Json{{"chipData", EncodeBase64(atr)}};
        return outcome;
    }
    const int slot = context.service().icSlot;
    if (const PadResult result = pad.chipPowerOff(slot); !result.ok()) return pad.outcome(result, "QX_EPP_ICDownPower");
    shared.state.setChipPower(slot, ChipPower::PoweredOff);
    return outcome;
}

// The chip's answer to reset, read as an application reads it: the chip is
// powered (reset when it was powered already) and its ATR is the data.
Outcome CardReaderReadRawData(CommandContext &context, Shared &shared, Pad &pad) {
    const Json &payload = context.payload();
    for (const char *source : kOtherSources) {
        if (OptionalBool(payload, source, false)) return Fail("unsupportedData", std::string("the reader has no ") + source);
    }
    if (!OptionalBool(payload, "chip", false)) throw BadPayload("no source of data asked for");
    std::string atr;
    if (Outcome up = PowerUp(context, shared, pad, atr); !up.ok()) return up;
    Outcome outcome;
    outcome.payload = Json{{"chip", Json::array({{{"status", nullptr}, {"data", EncodeBase64(atr)}}})}};
    return outcome;
}

Outcome CardReaderChipIO(CommandContext &context, Shared &, Pad &pad) {
    const Json &payload = context.payload();
    const std::string protocol = RequiredString(payload, "chipProtocol");
    if (protocol != "chipT0" && protocol != "chipT1" && protocol != "chipProtocolNotRequired") {
        return CommandError("protocolNotSupported");
    }
    const auto apdu = OptionalBytes(payload, "chipData");
    if (!apdu || apdu->size() < 4 || apdu->size() > kLongestApdu) throw BadPayload("chipData must be an APDU of 4 to 251 bytes");
    std::string response;
    if (const PadResult result = pad.chipExchange(context.service().icSlot, ToHex(*apdu), response); !result.ok()) {
        return pad.outcome(result, "QX_EPP_ICControl");
    }
    Outcome outcome;
    // A card's error status word is still an answer: it ends the response.
    outcome.payload = Json{{"chipProtocol", protocol}, {"chipData", EncodeBase64(FromHex(response))}};
    return outcome;
}

Outcome CardReaderReset(CommandContext &context, Shared &shared, Pad &pad) {
    const auto to = OptionalString(context.payload(), "to");
    if (to && *to != "currentPosition" && *to != "auto" && *to != "exit" && *to != "retain") {
        throw BadPayload("to is exit, retain, currentPosition or auto");
    }
    if (to && *to != "currentPosition" && *to != "auto") return Fail("unsupportedData", "the card cannot be moved");
    const int slot = context.service().icSlot;
    if (const PadResult result = pad.chipPowerOff(slot); !result.ok()) return pad.outcome(result, "QX_EPP_ICDownPower");
    shared.state.setChipPower(slot, ChipPower::PoweredOff);
    return {};
}

}  // namespace xfs4iot
