// SPDX-License-Identifier: Apache-2.0
// Turning a small key-mode number into the DES parameter the pad needs.
#pragma once

namespace qx {

// Mode 1..5 sends parameter 1 (which key PIN and data operations use) with
// 0x20, 0x30, 0x33, 0x60, 0x70; any other mode sends nothing and yields 0.
// Otherwise the result of the parameter command.
short SetWorkKeyMode(int mode);

// Mode 0..3 sends parameter 0 (key-loading mode) with 0x40, 0x20, 0x30, 0x33;
// any other mode sends nothing and yields 0. Otherwise the result of the
// parameter command.
short SetMasterKeyMode(int mode);

}  // namespace qx
