// SPDX-License-Identifier: Apache-2.0
// The command codes of the requests the library sends the pad, in one place:
// every call that talks to the pad names its command from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::command {

// The pad itself: its version record, a reset, one DES parameter.
inline constexpr std::uint8_t kReadVersion = 0x30;
inline constexpr std::uint8_t kInitialise = 0x31;
inline constexpr std::uint8_t kSetDesParameter = 0x46;

// Keys: downloads and the pair that later commands use.
inline constexpr std::uint8_t kLoadMasterKey = 0x32;
inline constexpr std::uint8_t kLoadWorkKey = 0x33;
inline constexpr std::uint8_t kActivateKeys = 0x43;

// PIN entry and the keypad.
inline constexpr std::uint8_t kLoadCardNumber = 0x34;
inline constexpr std::uint8_t kStartPinEntry = 0x35;
inline constexpr std::uint8_t kReadPinBlock = 0x42;
inline constexpr std::uint8_t kKeypad = 0x45;

// Data and MACs.
inline constexpr std::uint8_t kEncrypt = 0x36;
inline constexpr std::uint8_t kDecrypt = 0x37;
inline constexpr std::uint8_t kMac = 0x41;

// The IC card slots.
inline constexpr std::uint8_t kApdu = 0x48;
inline constexpr std::uint8_t kPowerUp = 0x49;
inline constexpr std::uint8_t kSetSlotType = 0x59;
inline constexpr std::uint8_t kReadSlotType = 0x5A;
inline constexpr std::uint8_t kPowerDown = 0x5B;

// The pad's set-up: the terminal number and the two binary frames. A binary
// frame is its start byte, a body of fixed length (the command byte, an access
// code, the data) and the XOR of the body.
inline constexpr std::uint8_t kTerminalNumber = 0x38;
inline constexpr std::uint8_t kBinaryFrameStart = 0x07;
inline constexpr std::uint8_t kWriteKeyCodes = 0x1C;
inline constexpr std::size_t kKeyCodesAccessBytes = 4;
inline constexpr std::size_t kKeyCodesDataBytes = 24;  // one code per key
inline constexpr std::uint8_t kWriteSerial = 0x0C;
inline constexpr std::size_t kSerialAccessBytes = 3;
inline constexpr std::size_t kSerialDataBytes = 9;  // the mode byte, then 8 bytes of serial

// The body of each binary command, its command byte included; 0 for any other byte.
constexpr std::size_t BinaryBodyLength(std::uint8_t code) {
    if (code == kWriteKeyCodes) return 1 + kKeyCodesAccessBytes + kKeyCodesDataBytes;
    if (code == kWriteSerial) return 1 + kSerialAccessBytes + kSerialDataBytes;
    return 0;
}

}  // namespace qx::command
