// SPDX-License-Identifier: Apache-2.0
#include "protocol/fields.h"

#include "protocol/encoding.h"

namespace xfs4iot {
namespace {

// The pointer reaches into `payload`, so it holds only while that stays alive and unchanged.
const Json *Field(const Json &payload, const char *field) {
    const auto found = payload.find(field);
    return found == payload.end() || found->is_null() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string> OptionalString(const Json &payload, const char *field) {
    const Json *value = Field(payload, field);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw BadPayload(std::string(field) + " must be a string");
    return value->get<std::string>();
}

std::string RequiredString(const Json &payload, const char *field) {
    auto value = OptionalString(payload, field);
    // An empty string counts as missing here, while OptionalString hands it back as a value.
    if (!value || value->empty()) throw BadPayload(std::string(field) + " is missing");
    return *value;
}

std::optional<long long> OptionalInteger(const Json &payload, const char *field, long long low, long long high) {
    const Json *value = Field(payload, field);
    if (!value) return std::nullopt;
    // Goes by how the number was written: 5.0 is parsed as a float and refused, though its value
    // is whole.
    if (!value->is_number_integer()) throw BadPayload(std::string(field) + " must be an integer");
    // A number above the signed maximum is held unsigned, and the signed read below would wrap it:
    // 18446744073709551615 would become -1 and pass where `low` is -1 or less. So it is compared
    // unsigned first.
    if (value->is_number_unsigned() && value->get<unsigned long long>() > static_cast<unsigned long long>(high)) {
        throw BadPayload(std::string(field) + " is out of range");
    }
    const long long number = value->get<long long>();
    if (number < low || number > high) throw BadPayload(std::string(field) + " is out of range");
    return number;
}

bool OptionalBool(const Json &payload, const char *field, bool otherwise) {
    const Json *value = Field(payload, field);
    if (!value) return otherwise;
    if (!value->is_boolean()) throw BadPayload(std::string(field) + " must be true or false");
    return value->get<bool>();
}

std::optional<std::string> OptionalBytes(const Json &payload, const char *field) {
    auto text = OptionalString(payload, field);
    // An absent field stays nullopt and is not decoded, so callers can tell it from bytes that
    // were given.
    if (!text) return std::nullopt;
    std::string bytes;
    if (!DecodeBase64(*text, bytes)) throw BadPayload(std::string(field) + " is not Base64");
    return bytes;
}

}  // namespace xfs4iot
