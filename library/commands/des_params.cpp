// SPDX-License-Identifier: Apache-2.0
#include "commands/des_params.h"

#include "commands/command_calls.h"

namespace qx {

short SetWorkKeyMode(int mode) {
    static constexpr short kCodes[] = {0, 0x20, 0x30, 0x33, 0x60, 0x70};
    if (mode < 1 || mode > 5) return 0;
    return SetDesPara(1, kCodes[mode]);
}

short SetMasterKeyMode(int mode) {
    static constexpr short kCodes[] = {0x40, 0x20, 0x30, 0x33};
    return mode >= 0 && mode <= 3 ? SetDesPara(0, kCodes[mode]) : 0;
}

}  // namespace qx
