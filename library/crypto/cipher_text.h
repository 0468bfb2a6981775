// SPDX-License-Identifier: Apache-2.0
// Hex-text pieces shared by the key, data and MAC calls.
#pragma once

#include <string>
#include <string_view>

namespace qx {

// XORs two hex texts byte by byte: as many bytes as `a` has, or as the longer
// of the two when `widen` is set; missing bytes count as 0. Either case is
// read, upper case is written. With `widen`, XORing one block into a longer
// text changes only its first block.
std::string XorHex(std::string_view a, std::string_view b, bool widen);

// How data is shown in a call-log line: as it is, or when it has 128
// characters or more, its first 128 characters and its full length.
std::string LoggedData(std::string_view data);

// A clear key as the call log shows it: one '*' per character.
std::string MaskedKey(std::string_view key);

}  // namespace qx
