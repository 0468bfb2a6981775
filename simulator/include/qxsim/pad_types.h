// SPDX-License-Identifier: Apache-2.0
// The words every part of the simulated pad speaks: bytes, the status bytes of
// a reply, a decoded command and its reply, the pad's keys and keypad modes.
// No behaviour lives here.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QX_EPP_API.h"

namespace qxsim {

using Bytes = std::vector<std::uint8_t>;
// Bytes read in place: a payload, a key in the key store, a block being built.
using ByteView = std::span<const std::uint8_t>;
using TimePoint = std::chrono::steady_clock::time_point;

// The status bytes the pad answers with.
namespace status {
constexpr std::uint8_t kOk = 0x04;
constexpr std::uint8_t kRefused = 0x15;         // bad parameter, length, key number, frame
constexpr std::uint8_t kNoKey = 0xA4;           // the key needed is not loaded
constexpr std::uint8_t kNoPin = 0xB5;           // no PIN to build a block from
constexpr std::uint8_t kAccessDenied = 0xC4;    // wrong access code on a binary frame
constexpr std::uint8_t kNoCardNumber = 0xD5;    // the PIN block format needs the card number
constexpr std::uint8_t kNoCard = 0xE0;          // power-up of an empty slot
constexpr std::uint8_t kUnknownCommand = 0xF0;  // command code the pad does not know
}  // namespace status

// One request as the protocol layer decoded it.
struct Command {
    enum class Kind { Request, Binary };
    Kind kind = Kind::Request;
    std::uint8_t code = 0;
    Bytes payload;  // request: the payload bytes; binary: the body after the command byte
};

struct Reply {
    std::uint8_t status = status::kOk;
    Bytes data;
};

inline Reply Ok(Bytes data = {}) { return {status::kOk, std::move(data)}; }
inline Reply Refuse(std::uint8_t why = status::kRefused) { return {why, {}}; }

// The pad's 24 keys, in the order of the key-code table.
enum class Key : std::uint8_t {
    D1, D2, D3, D4, D5, D6, D7, D8, D9, Star, D0, Dot,
    Cancel, Correct, Confirm, Blank,
    A, B, C, D, E, F, G, H,
};
constexpr int kKeyCount = 24;
// '0'-'9', '*', '.', 'A'-'H', ' ' blank, '\r' Confirm, '\b' Correct, '\x1b' Cancel.
std::optional<Key> KeyFromChar(char c);

// Keypad modes as command 0x45 sets them.
constexpr int kKeypadClosed = QX_EPP_KEYPAD_CLOSED;
constexpr int kKeypadPin = QX_EPP_KEYPAD_PIN;
constexpr int kKeypadPlain = QX_EPP_KEYPAD_PLAIN;

// Card slots: slot 1 takes a customer's card, slots 2-4 hold SAM cards.
constexpr int kSlotCount = 4;

// 16 master keys, each with four working keys under it.
constexpr int kMasterKeyCount = 16;
constexpr int kWorkingKeysPerMaster = 4;

}  // namespace qxsim
