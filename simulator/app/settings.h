// SPDX-License-Identifier: Apache-2.0
// The simulator reads the library's own settings file, so that both ends of the
// line agree on the SAM host key and the two access codes without being told twice.
#pragma once

#include "qxsim/pad_model.h"

#include <ostream>

namespace qxsim::app {

// Section [QX_EPP] of the file named by QX_EPP_CONFIG (default /etc/qx_epp/qx_epp.ini):
// SamHostKey, KeyCodeAccessCode, SerialAccessCode. A value that is not hex text of the
// right length is reported (by name, never by value) and the default is kept.
ModelOptions ModelOptionsFromSettings(unsigned seed, std::ostream &warnings);

}  // namespace qxsim::app
