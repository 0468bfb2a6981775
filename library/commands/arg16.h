// SPDX-License-Identifier: Apache-2.0
// How the exported calls count an integer argument.
#pragma once

namespace qx {

// The low 16 bits of an integer argument, as a signed number: how the calls
// count every integer they are given but baud rates.
inline short Arg16(int value) { return static_cast<short>(value); }

}  // namespace qx
