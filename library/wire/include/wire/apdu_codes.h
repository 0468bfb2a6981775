// SPDX-License-Identifier: Apache-2.0
// The instruction bytes of the card commands this system builds, answers or
// names: the SAM key download sends three of them, the simulated cards answer
// them and the trace decoder names them. Header-only, so that all three can
// read it.
#pragma once

#include <cstdint>
#include <string_view>

namespace qx::apdu {

inline constexpr std::uint8_t kClass = 0x00;
inline constexpr std::uint8_t kSelect = 0xA4;
inline constexpr std::uint8_t kGetChallenge = 0x84;
inline constexpr std::uint8_t kExternalAuthenticate = 0x82;
inline constexpr std::uint8_t kKeyTransformation = 0x88;  // the SAM's own: decrypts a key under its KEK
inline constexpr std::uint8_t kReadBinary = 0xB0;
inline constexpr std::uint8_t kReadRecord = 0xB2;
inline constexpr std::uint8_t kGetResponse = 0xC0;
inline constexpr std::uint8_t kGetData = 0xCA;

// What an instruction is called; empty for one this system does not name.
constexpr std::string_view InstructionName(int ins) {
    switch (ins) {
    case kSelect: return "SELECT";
    case kGetChallenge: return "GET CHALLENGE";
    case kExternalAuthenticate: return "EXTERNAL AUTHENTICATE";
    case kKeyTransformation: return "key transformation";
    case kReadBinary: return "READ BINARY";
    case kReadRecord: return "READ RECORD";
    case kGetResponse: return "GET RESPONSE";
    case kGetData: return "GET DATA";
    default: return {};
    }
}

}  // namespace qx::apdu
