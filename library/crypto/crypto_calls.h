// SPDX-License-Identifier: Apache-2.0
// The key, data and MAC calls that other calls are composed of. Each does
// what the export of the same name after "QX_EPP_" does, its checks and its
// call-log lines included, but opens no call scope: the export opens it, and
// a composition (an NBQX_ call, a MAC, the SAM-card download) runs inside
// its own. Integer arguments arrive as the exports count them (Arg16).
#pragma once

namespace qx {

short PinLoadMasterKey(short keyMode, short keyNo, const char *key, char *checkValue);
short PinLoadWorkKey(short keyMode, short masterKey, short keyNo, const char *key, char *checkValue);

short PinAdd(short keyMode, short cipherMode, const char *data, char *result);
short PinUnAdd(short keyMode, short cipherMode, const char *data, char *result);

short PinCalMAC(short keyMode, short macMode, const char *data, char *mac);

}  // namespace qx
