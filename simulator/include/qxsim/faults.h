// SPDX-License-Identifier: Apache-2.0
// Line faults the simulator can play, on demand or at random.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qxsim {

enum class Fault {
    NoAnswer,            // the reply is never sent
    LateAnswer,          // the reply comes after the host has given up
    GarbageBeforeStart,  // noise bytes precede the reply's start byte
    HeaderGap,           // the reply stalls for longer than 500 ms inside its header
    TruncatedBody,       // the reply stops part-way through its data
    WrongStatus,         // the reply carries a status byte the host does not know
    DropKeyByte,         // the next key report is lost
    Disconnect,          // the line goes dead for a while: nothing received or sent
};

std::optional<Fault> FaultFromName(std::string_view name);
const char *FaultName(Fault fault);

// The share of replies that get a random fault, from its text: a decimal number
// from 0 to 1 and nothing else (no NaN, infinity or trailing characters).
std::optional<double> ParseFaultRate(std::string_view text);

// A status byte from its two hex digits ("A4"), for the pad to answer with.
std::optional<std::uint8_t> ParseStatusByte(std::string_view text);

}  // namespace qxsim
