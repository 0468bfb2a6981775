// SPDX-License-Identifier: Apache-2.0
#include "crypto/cipher_text.h"

#include <algorithm>
#include <cstdint>

#include "base/hex.h"
#include "calls/call_log.h"

namespace qx {

namespace {

// Combines hex texts for the CBC chain carried between data commands, and prepares data and keys
// for the call log.
constexpr std::size_t kLoggedDataLimit = 128;

}  // namespace

std::string XorHex(std::string_view a, std::string_view b, bool widen) {
    // Halving drops an odd last digit. XorHex("FF00", "0F", true) gives "F000"; with the arguments
    // swapped and `widen` off, only "F0".
    const std::size_t na = a.size() / 2;
    const std::size_t nb = b.size() / 2;
    const std::size_t n = widen ? std::max(na, nb) : na;
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>(HexByteAt(a, i) ^ HexByteAt(b, i));
    }
    return BytesToHex(reinterpret_cast<const std::uint8_t *>(bytes.data()), static_cast<int>(n));
}

std::string LoggedData(std::string_view data) {
    if (data.size() < kLoggedDataLimit) return std::string(data);
    const std::string head(data.substr(0, kLoggedDataLimit));
    // The "],[" closes the caller's bracket and opens a second field, which the caller's own "]"
    // then closes.
    return Format("%s...],[The length of lpValue is: %d", head.c_str(), static_cast<int>(data.size()));
}

std::string MaskedKey(std::string_view key) { return std::string(key.size(), '*'); }

}  // namespace qx
