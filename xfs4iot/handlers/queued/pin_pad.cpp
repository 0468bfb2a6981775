// SPDX-License-Identifier: Apache-2.0
// PinPad: the block of the PIN an entry left in the pad, and the pad's reset.
#include "handlers/queued/queued.h"
#include "pad/keys.h"
#include "protocol/encoding.h"
#include "protocol/fields.h"

namespace xfs4iot {
namespace {

struct BlockFormat {
    const char *name;
    PinFormat format;
    bool needsAccount;
};
constexpr int kIbm3624Fill = 0xF;
constexpr BlockFormat kFormats[] = {
    {"iso0", PinFormat::Iso0, true}, {"ansi", PinFormat::Iso0, true},       {"iso1", PinFormat::Iso1, false},
    {"iso3", PinFormat::Iso3, true}, {"ibm3624", PinFormat::Ibm3624, false},
};

// The standard sends the account number without its check digit; the library
// would drop one more digit from anything longer than 12, so it gets exactly
// the 12 rightmost.
std::string AccountDigits(const std::string &customerData) {
    for (char c : customerData) {
        if (c < '0' || c > '9') throw BadPayload("customerData must be decimal digits");
    }
    return customerData.size() > 12 ? customerData.substr(customerData.size() - 12) : customerData;
}

}  // namespace

Outcome PinPadGetPinBlock(CommandContext &context, Shared &shared, Pad &pad) {
    const Json &payload = context.payload();
    const std::string formatName = RequiredString(payload, "format");
    const BlockFormat *format = nullptr;
    for (const auto &candidate : kFormats) {
        if (formatName == candidate.name) format = &candidate;
    }
    if (!format) return CommandError("formatNotSupported");
    if (OptionalString(payload, "secondEncKey") || OptionalString(payload, "xorData")) {
        return Fail("unsupportedData", "no second encryption");
    }
    if (auto method = OptionalString(payload, "cryptoMethod"); method && *method != "ecb") {
        return CommandError("cryptoMethodNotSupported");
    }
    // The pad fills an IBM 3624 block with F digits; the other formats fix their own fill.
    if (const auto padding = OptionalInteger(payload, "padding", 0, 15);
        padding && *padding != kIbm3624Fill && format->format == PinFormat::Ibm3624) {
        return Fail("unsupportedData", "the pad fills IBM 3624 blocks with F only");
    }
    std::string account;
    const WipeWhenDone wipeAccount(account);
    if (format->needsAccount) {
        const auto customerData = OptionalString(payload, "customerData");
        if (!customerData || customerData->empty()) throw BadPayload("customerData is needed for " + formatName);
        account = AccountDigits(*customerData);
    }
    KeyEntry key;
    if (Outcome found = FindKey(shared.state.keys(), RequiredString(payload, "key"), {"P0"}, key); !found.ok()) {
        return found;
    }
    // Only now, after every check of the request: the answer must not tell
    // another connection whether the pad holds a PIN.
    if (!context.mayReadPin()) return NoPin();

    std::string block;
    const WipeWhenDone wipeBlock(block);
    if (const PadResult read = pad.readPinBlock(format->format, account, key, block); !read.ok()) {
        return pad.outcome(read, "QX_EPP_PinReadPin");
    }
    Outcome outcome;
    outcome.payload = Json{{"pinBlock", EncodeBase64(FromHex(block))}};
    outcome.pinEffect = PinEffect::Dropped;
    return outcome;
}

Outcome PadReset(CommandContext &, Shared &shared, Pad &pad) {
    if (const PadResult reset = pad.reset(false); !reset.ok()) return pad.outcome(reset, "QX_EPP_PinInitialization");
    Outcome outcome;
    if (const PadResult restored = pad.restoreSettings(); !restored.ok()) {
        outcome = pad.outcome(restored, "QX_EPP_PinInitialization");
    } else {
        shared.state.padReset();
    }
    outcome.pinEffect = PinEffect::Dropped;
    return outcome;
}

}  // namespace xfs4iot
