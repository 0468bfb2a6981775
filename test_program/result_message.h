// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

namespace qxtest {

// The message panel's text for a library result code: the program's own
// message for the codes it knows, else the code sign-extended to 32 bits in
// upper-case hex ("%X"), so 80 shows as 50 and -10 as FFFFFFF6.
QString resultMessageText(short code);

}  // namespace qxtest
