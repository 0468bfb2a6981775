// SPDX-License-Identifier: Apache-2.0
// Small helpers the exported calls share for their arguments and outputs.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/hex.h"

namespace qx {

// A missing text as the log lines print it, the way the C library formats
// a null "%s".
inline const char *TextOrNull(const char *text) { return text != nullptr ? text : "(null)"; }

// A 16-bit argument that goes to the pad as one payload byte must fit one.
inline bool FitsByte(short value) { return value >= 0 && value <= 0xFF; }

// Writes `text` into a caller's output with a terminator; at most `maxChars`
// characters, so a reply longer than its layout never runs past the buffer.
inline void WriteOutput(char *output, std::string_view text, std::size_t maxChars) {
    CopyOut(output, maxChars + 1, text);
}

// Empties an output the way the second family does: its first four bytes.
inline void EmptyFirstFourBytes(char *output) {
    if (output != nullptr) std::memset(output, 0, 4);
}

}  // namespace qx
