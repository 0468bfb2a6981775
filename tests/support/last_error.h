// SPDX-License-Identifier: Apache-2.0
// The library's last reported sentence, for a test's checks and messages.
#pragma once

#include <string>

#include "QX_EPP_API.h"

namespace qxtest {

inline std::string LastError() {
    char text[1024] = {};
    QX_EPP_LastErrorText(text, sizeof text);
    return text;
}

}  // namespace qxtest
