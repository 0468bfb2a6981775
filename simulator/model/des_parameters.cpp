// SPDX-License-Identifier: Apache-2.0
#include "qxsim/des_parameters.h"

#include "wire/des_param_codes.h"

namespace qxsim {

// Takes a parameter number and its new code. The pair is checked together before anything is
// stored, so a refused request leaves all settings as they were; each accepted one changes a
// single field.
Reply DesParameters::set(ByteView p) {
    if (p.size() != 2 || !qx::des_param::Known(p[0], p[1])) return Refuse();
    const std::uint8_t code = p[1];
    switch (p[0]) {
    case QX_EPP_PARA_KEY_LOADING: loading = code; break;
    case QX_EPP_PARA_KEY_USE: keyUse = code; break;
    case QX_EPP_PARA_PIN_FORMAT: pinFormat = code; break;
    case QX_EPP_PARA_CHECK_VALUES: check = code; break;
    case QX_EPP_PARA_MAC: mac = code; break;
    case QX_EPP_PARA_DATA: data = code; break;
    default: return Refuse();
    }
    return Ok();
}

}  // namespace qxsim
