// SPDX-License-Identifier: Apache-2.0
// Crypto: data encryption with D0 keys and MACs with M0, M1 and M3 keys.
#include <openssl/crypto.h>

#include <string_view>

#include "handlers/queued/queued.h"
#include "pad/keys.h"
#include "protocol/encoding.h"
#include "protocol/fields.h"

namespace xfs4iot {
namespace {

constexpr size_t kBlock = 8;

// The pad chains from a zero block in every command. An IV it cannot use (not
// zero, encrypted under a key, or a stored key) is a valid request the pad
// cannot carry out; one of the wrong size is not valid at all.
Outcome RequireZeroIv(const Json &payload) {
    if (OptionalString(payload, "storedKey")) return Fail("unsupportedData", "storedKey: the pad's IV is always zero");
    const auto iv = payload.find("iv");
    if (iv == payload.end() || iv->is_null()) return {};
    if (!iv->is_object()) throw BadPayload("iv must be an object");
    const auto value = OptionalBytes(*iv, "value");
    if (value && value->size() != kBlock) throw BadPayload("iv must be one 8-byte block");
    if (OptionalString(*iv, "key")) return Fail("unsupportedData", "iv.key: the pad's IV is always zero");
    if (value && value->find_first_not_of('\0') != std::string::npos) {
        return Fail("unsupportedData", "iv: the pad's IV is always zero");
    }
    return {};
}

std::string RequiredData(const Json &payload, const char *field) {
    auto data = OptionalBytes(payload, field);
    if (!data || data->empty()) throw BadPayload(std::string(field) + " is missing");
    return *data;
}

// Fills the data to whole 8-byte blocks with the padding byte.
std::string Padded(std::string data, const Json &payload) {
    const char fill = static_cast<char>(OptionalInteger(payload, "padding", 0, 255).value_or(0));
    if (data.size() % kBlock) data.append(kBlock - data.size() % kBlock, fill);
    return data;
}

// The modes of use of the MAC keys that may generate; a verification takes
// any MAC key, since it computes the MAC as a generation does.
constexpr const char *kGenerating = "CG";
constexpr const char *kVerifying = "CGV";

Outcome ComputeMac(const Json &payload, const KeyTable &table, const char *modesOfUse, Pad &pad, std::string &mac) {
    if (OptionalString(payload, "compression")) return Fail("unsupportedData", "no compression");
    if (OptionalString(payload, "cryptoMethod") || OptionalString(payload, "hashAlgorithm")) {
        return CommandError("cryptoMethodNotSupported");
    }
    const std::string name = RequiredString(payload, "key");
    const std::string data = Padded(RequiredData(payload, "data"), payload);
    if (Outcome iv = RequireZeroIv(payload); !iv.ok()) return iv;
    KeyEntry key;
    if (Outcome found = FindKey(table, name, {"M0", "M1", "M3"}, key); !found.ok()) return found;
    if (std::string_view(modesOfUse).find(key.modeOfUse) == std::string_view::npos) {
        return CommandError("useViolation", name + " has mode of use " + key.modeOfUse);
    }
    std::string out;
    if (const PadResult result = pad.mac(key, ToHex(data), out); !result.ok()) return pad.outcome(result, "QX_EPP_PinCalMAC");
    mac = FromHex(out);
    return {};
}

}  // namespace

Outcome CryptoCryptoData(CommandContext &context, Shared &shared, Pad &pad) {
    const Json &payload = context.payload();
    const std::string name = RequiredString(payload, "key");
    const std::string modeOfUse = RequiredString(payload, "modeOfUse");
    if (modeOfUse != "E" && modeOfUse != "D") throw BadPayload("modeOfUse is E or D");
    const std::string method = OptionalString(payload, "cryptoMethod").value_or("ecb");
    if (method != "ecb" && method != "cbc") return CommandError("cryptoMethodNotSupported");
    std::string data = RequiredData(payload, "data");
    if (modeOfUse == "E") data = Padded(std::move(data), payload);
    if (data.size() % kBlock) throw BadPayload("data to decrypt must be whole 8-byte blocks");
    if (Outcome iv = RequireZeroIv(payload); !iv.ok()) return iv;

    KeyEntry key;
    if (Outcome found = FindKey(shared.state.keys(), name, {"D0"}, key); !found.ok()) return found;
    const bool encrypt = modeOfUse == "E";
    std::string out;
    if (const PadResult result = pad.crypt(key, encrypt, method == "cbc", ToHex(data), out); !result.ok()) {
        return pad.outcome(result, encrypt ? "QX_EPP_PinAdd" : "QX_EPP_PinUnAdd");
    }
    Outcome outcome;
    outcome.payload = Json{{"data", EncodeBase64(FromHex(out))}};
    return outcome;
}

Outcome CryptoGenerateAuthentication(CommandContext &context, Shared &shared, Pad &pad) {
    const Json &payload = context.payload();
    const auto length = OptionalInteger(payload, "authenticationDatalength", 4, 8).value_or(8);
    std::string mac;
    if (Outcome computed = ComputeMac(payload, shared.state.keys(), kGenerating, pad, mac); !computed.ok()) return computed;
    Outcome outcome;
    outcome.payload = Json{{"authenticationData", EncodeBase64(mac.substr(0, static_cast<size_t>(length)))}};
    return outcome;
}

Outcome CryptoVerifyAuthentication(CommandContext &context, Shared &shared, Pad &pad) {
    const Json &payload = context.payload();
    const std::string expected = RequiredData(payload, "verifyData");
    if (expected.size() < 4 || expected.size() > 8) throw BadPayload("verifyData must be 4 to 8 bytes");
    std::string mac;
    if (Outcome computed = ComputeMac(payload, shared.state.keys(), kVerifying, pad, mac); !computed.ok()) return computed;
    // Compared in constant time, so the answer's timing tells nothing of the right MAC.
    if (CRYPTO_memcmp(mac.data(), expected.data(), expected.size()) != 0) return CommandError("macInvalid");
    return {};
}

}  // namespace xfs4iot
