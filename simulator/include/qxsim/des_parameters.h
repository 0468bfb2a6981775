// SPDX-License-Identifier: Apache-2.0
// The DES parameters command 0x46 sets: how keys load, which key the PIN, data
// and MAC commands use, the PIN block format, when a download answers its check
// value, the MAC algorithm and the data cipher. Lost at power-off and on
// initialisation.
#pragma once

#include "qxsim/pad_types.h"

namespace qxsim {

// The parameters and their codes are named in the library's public header;
// these are the pad's values at power-on.
struct DesParameters {
    std::uint8_t loading = QX_EPP_LOAD_AS_GIVEN;
    std::uint8_t keyUse = QX_EPP_USE_WORK_8;
    std::uint8_t pinFormat = QX_EPP_PIN_ISO0;
    std::uint8_t check = QX_EPP_CHECK_VERIFIED_ONLY;
    std::uint8_t mac = QX_EPP_MAC_X919;
    std::uint8_t data = QX_EPP_DATA_SINGLE_DES;

    // Command 0x46: parameter number, then its code.
    Reply set(ByteView p);
};

}  // namespace qxsim
