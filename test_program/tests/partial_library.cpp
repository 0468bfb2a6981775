// SPDX-License-Identifier: Apache-2.0
// A stand-in for the library with one export only, GetDLLVersion: the form's
// binding then meets a library that lacks the others, the waiting hook too.
#include "QX_EPP_API.h"

#include <cstring>

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_GetDLLVersion(char *cpPath, char *cpVersion) {
    std::strcpy(cpPath, "partial");
    std::strcpy(cpVersion, "0.0.0.1");
    return 0;
}
