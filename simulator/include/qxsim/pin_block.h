// SPDX-License-Identifier: Apache-2.0
// PIN blocks in the formats the pad knows, built from the clear PIN.
#pragma once

#include "qxsim/pad_types.h"
#include "qxsim/secret_bytes.h"

#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace qxsim {

// The format a PIN mode given at the start of an entry stands for (1, 2, 3); 0 for none.
std::uint8_t PinFormatOfStartMode(int mode);

struct PinBlockInput {
    std::string_view pin;                       // 4 to 12 digits
    const std::optional<std::string> &account;  // the 12 account digits of command 0x34
    const Bytes &terminal;                      // 8 bytes
    std::mt19937 &random;                       // fill digits of formats 1 and 3
};

// The clear 8-byte block, or the status that refuses it.
struct PinBlockResult {
    SecretBytes block;
    std::uint8_t failure = status::kOk;
};
PinBlockResult BuildPinBlock(std::uint8_t format, const PinBlockInput &in);

}  // namespace qxsim
