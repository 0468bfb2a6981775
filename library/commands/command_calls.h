// SPDX-License-Identifier: Apache-2.0
// The pad commands that other calls are composed of. Each does what the
// export of the same name after "QX_EPP_" does, its checks and its call-log
// line included, but opens no call scope: the export opens it, and a
// composition (a key load, a MAC, an NBQX_ call) runs inside its own.
// Integer arguments arrive as the exports count them (Arg16), baud rates whole.
#pragma once

namespace qx {

short OpenCom(int port, int baud);
short CloseCom();
short PinReadVersion(char *version, char *serial, char *further);
short SetDesPara(short parameter, short code);

short ActivWorkPin(short masterKey, short workKey);
short OpenKeyVoic(short value);
short PinLoadCardNo(const char *cardNumber);
short PinStartAdd(short pinLength, short displayMode, short pinMode, short promptMode, short timeOut);
short PinReportPressed(char *key, short waitMs);
short PinReadPin(short keyMode, char *pinBlock);

short ICOnPower(char *answerToReset);
short ICControl(const char *apdu, char *response);
short ICDownPower();

short TerminalNum(const char *number, char *numberRead);

}  // namespace qx
