// SPDX-License-Identifier: Apache-2.0
#include "qxsim/des_parameters.h"

#include "qxsim/pin_block.h"

#include <algorithm>
#include <initializer_list>

namespace qxsim {

Reply DesParameters::set(ByteView p) {
    if (p.size() != 2) return Refuse();
    const std::uint8_t code = p[1];
    auto oneOf = [code](std::initializer_list<std::uint8_t> allowed) {
        return std::find(allowed.begin(), allowed.end(), code) != allowed.end();
    };
    switch (p[0]) {
    case 0:
        if (!oneOf({0x20, 0x30, 0x33, 0x40})) return Refuse();
        loading = code;
        break;
    case 1:
        if (!oneOf({0x20, 0x30, 0x33, 0x60, 0x70, 0x73})) return Refuse();
        keyUse = code;
        break;
    case 4:
        if (!KnownPinFormat(code)) return Refuse();
        pinFormat = code;
        break;
    case 5:
        if (code > 0x05) return Refuse();
        check = code;
        break;
    case 6:
        if (!oneOf({1, 2, 3})) return Refuse();
        mac = code;
        break;
    case 7:
        if (!oneOf({0x10, 0x11, 0x20, 0x21})) return Refuse();
        data = code;
        break;
    default: return Refuse();
    }
    return Ok();
}

}  // namespace qxsim
