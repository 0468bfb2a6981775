// SPDX-License-Identifier: Apache-2.0
// The DES parameters command 0x46 sets: how keys load, which key the PIN, data
// and MAC commands use, the PIN block format, when a download answers its check
// value, the MAC algorithm and the data cipher. Lost at power-off and on
// initialisation.
#pragma once

#include "qxsim/pad_types.h"

namespace qxsim {

struct DesParameters {
    std::uint8_t loading = 0x40;    // 0: 20/30/33 a key of 8/16/24 bytes, 40 as it comes
    std::uint8_t keyUse = 0x20;     // 1: 20/30/33 the working key, 60/70/73 the master key, so many bytes of it
    std::uint8_t pinFormat = 0x10;  // 4: the PIN block format
    std::uint8_t check = 0x00;      // 5: 5 every download answers its check value; 0-4 verified ones only
    std::uint8_t mac = 0x01;        // 6: the MAC algorithm, 1-3
    std::uint8_t data = 0x10;       // 7: single DES under K1 (1x) or the whole key (2x), ECB (x0) or CBC (x1)

    // Command 0x46: parameter number, then its code.
    Reply set(ByteView p);
};

}  // namespace qxsim
