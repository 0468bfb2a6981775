// SPDX-License-Identifier: Apache-2.0
// Crypto: data encryption with D0 keys and MACs with M0, M1 and M3 keys.
#include <openssl/crypto.h>

#include <QX_EPP_API.h>

#include "handlers.h"
#include "keys.h"
#include "pad.h"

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

// The MAC algorithm follows the key's usage: M0 CBC-MAC under the whole
// double key, M1 single DES (X9.9), M3 the retail MAC (X9.19).
int MacModeOf(const KeyEntry &key) { return key.usage == "M0" ? 5 : 1; }

Outcome ComputeMac(const Json &payload, std::string &mac) {
    if (OptionalString(payload, "compression")) return Fail("unsupportedData", "no compression");
    if (OptionalString(payload, "cryptoMethod") || OptionalString(payload, "hashAlgorithm")) {
        return CommandError("cryptoMethodNotSupported");
    }
    const std::string name = RequiredString(payload, "key");
    const std::string data = Padded(RequiredData(payload, "data"), payload);
    if (Outcome iv = RequireZeroIv(payload); iv.code != "success") return iv;
    KeyEntry key;
    if (Outcome found = FindKey(name, {"M0", "M1", "M3"}, key); found.code != "success") return found;
    short result = SelectKey(key);
    char out[32] = {};
    if (result == 0) result = QX_EPP_PinCalMAC(KindOf(key), MacModeOf(key), ToHex(data).c_str(), out);
    if (result != 0) return OutcomeOf(result, "QX_EPP_PinCalMAC");
    mac = FromHex(out);
    return {};
}

}  // namespace

Outcome CryptoCryptoData(CommandContext &context) {
    const Json &payload = context.payload();
    const std::string name = RequiredString(payload, "key");
    const std::string modeOfUse = RequiredString(payload, "modeOfUse");
    if (modeOfUse != "E" && modeOfUse != "D") throw BadPayload("modeOfUse is E or D");
    const std::string method = OptionalString(payload, "cryptoMethod").value_or("ecb");
    if (method != "ecb" && method != "cbc") return CommandError("cryptoMethodNotSupported");
    std::string data = RequiredData(payload, "data");
    if (modeOfUse == "E") data = Padded(std::move(data), payload);
    if (data.size() % kBlock) throw BadPayload("data to decrypt must be whole 8-byte blocks");
    if (Outcome iv = RequireZeroIv(payload); iv.code != "success") return iv;

    KeyEntry key;
    if (Outcome found = FindKey(name, {"D0"}, key); found.code != "success") return found;
    const std::string hex = ToHex(data);
    std::string out(hex.size() + 1, '\0');
    short result = SelectKey(key);
    const int chaining = method == "cbc" ? 1 : 0;
    if (result == 0) {
        result = modeOfUse == "E" ? QX_EPP_PinAdd(KindOf(key), chaining, hex.c_str(), out.data())
                                  : QX_EPP_PinUnAdd(KindOf(key), chaining, hex.c_str(), out.data());
    }
    if (result != 0) return OutcomeOf(result, modeOfUse == "E" ? "QX_EPP_PinAdd" : "QX_EPP_PinUnAdd");
    out.resize(hex.size());
    Outcome outcome;
    outcome.payload = Json{{"data", EncodeBase64(FromHex(out))}};
    return outcome;
}

Outcome CryptoGenerateAuthentication(CommandContext &context) {
    const Json &payload = context.payload();
    const auto length = OptionalInteger(payload, "authenticationDatalength", 4, 8).value_or(8);
    std::string mac;
    if (Outcome computed = ComputeMac(payload, mac); computed.code != "success") return computed;
    Outcome outcome;
    outcome.payload = Json{{"authenticationData", EncodeBase64(mac.substr(0, static_cast<size_t>(length)))}};
    return outcome;
}

Outcome CryptoVerifyAuthentication(CommandContext &context) {
    const Json &payload = context.payload();
    const std::string expected = RequiredData(payload, "verifyData");
    if (expected.size() < 4 || expected.size() > 8) throw BadPayload("verifyData must be 4 to 8 bytes");
    std::string mac;
    if (Outcome computed = ComputeMac(payload, mac); computed.code != "success") return computed;
    // Compared in constant time, so the answer's timing tells nothing of the right MAC.
    if (CRYPTO_memcmp(mac.data(), expected.data(), expected.size()) != 0) return CommandError("macInvalid");
    return {};
}

}  // namespace xfs4iot
