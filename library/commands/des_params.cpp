// SPDX-License-Identifier: Apache-2.0
#include "commands/des_params.h"

#include "QX_EPP_API.h"

#include "commands/command_calls.h"

namespace qx {

short SetWorkKeyMode(int mode) {
    // Index 0 is only a filler so that mode indexes the table directly: mode 4 picks
    // QX_EPP_USE_MASTER_8. The range check below keeps the filler from being sent.
    static constexpr short kCodes[] = {0, QX_EPP_USE_WORK_8, QX_EPP_USE_WORK_16, QX_EPP_USE_WORK_24,
                                       QX_EPP_USE_MASTER_8, QX_EPP_USE_MASTER_16};
    if (mode < 1 || mode > 5) return 0;
    return SetDesPara(QX_EPP_PARA_KEY_USE, kCodes[mode]);
}

short SetMasterKeyMode(int mode) {
    static constexpr short kCodes[] = {QX_EPP_LOAD_AS_GIVEN, QX_EPP_LOAD_8_BYTES, QX_EPP_LOAD_16_BYTES,
                                       QX_EPP_LOAD_24_BYTES};
    // Mode 0 is a real choice here, unlike in SetWorkKeyMode, so the table has no filler; these
    // bounds must match its length.
    return mode >= 0 && mode <= 3 ? SetDesPara(QX_EPP_PARA_KEY_LOADING, kCodes[mode]) : 0;
}

}  // namespace qx
