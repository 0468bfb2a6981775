// SPDX-License-Identifier: Apache-2.0
// The second family's port, version, parameter and terminal-number calls:
// the work of one QX_EPP_ call each, its line included, plus a line of their
// own at level 2.

#include "QX_EPP_API.h"
#include "calls/call_log.h"
#include "calls/call_scope.h"
#include "commands/arg16.h"
#include "commands/call_args.h"
#include "commands/command_calls.h"
#include "link/exchange.h"

extern "C" {

QX_EPP_EXPORT short QX_EPP_CALL NBQX_OpenPort(int iPort, int lBaud) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    // A refused scope ends the call before the port is touched, and no level 2 line is written.
    if (scope.refused()) return qx::kReentered;
    // OpenCom gets both arguments as passed; only the log line below puts the port through Arg16.
    const short result = qx::OpenCom(iPort, lBaud);
    qx::CallLog(qx::kLevelSecondFamily,
                qx::Format("NBQX_OpenPort:\t%d\t| iPort=%d],[lBaud=%d] |", result, qx::Arg16(iPort), lBaud));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL NBQX_ClosePort(void) {
    // Unlike the other calls here, this one tells its scope that it closes the port.
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__, qx::CallScope::Entry::ClosesThePort);
    if (scope.refused()) return qx::kReentered;
    const short result = qx::CloseCom();
    qx::CallLog(qx::kLevelSecondFamily, qx::Format("NBQX_ClosePort:\t%d", result));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL NBQX_ReadVersion(char *szVer, char *szSN, char *szRechang) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    // All three pointers are checked before the first write, so one null leaves the other two
    // buffers as they were and the version is not read.
    if (szVer == nullptr || szSN == nullptr || szRechang == nullptr) return qx::kBadArgument;
    // The log line prints all three buffers with %s whatever the result, so they need terminated
    // text even when the read fails.
    qx::EmptyFirstFourBytes(szVer);
    qx::EmptyFirstFourBytes(szSN);
    qx::EmptyFirstFourBytes(szRechang);
    const short result = qx::PinReadVersion(szVer, szSN, szRechang);
    qx::CallLog(qx::kLevelSecondFamily, qx::Format("NBQX_ReadVersion:\t%d\t| [szVer=%s],[szSN=%s],[szRechang=%s] |",
                                                   result, szVer, szSN, szRechang));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL NBQX_SetDesPara(int iPara, int iFCode) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    // Both numbers are narrowed first; the result goes straight back, with no level 2 line from
    // here.
    return qx::SetDesPara(qx::Arg16(iPara), qx::Arg16(iFCode));
}

QX_EPP_EXPORT short QX_EPP_CALL NBQX_Terminal(const char *lpValue, char *cpExValue) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    // Only the output is checked here: a null lpValue still goes to TerminalNum, and TextOrNull
    // keeps it printable for the log.
    if (cpExValue == nullptr) return qx::kBadArgument;
    qx::EmptyFirstFourBytes(cpExValue);
    const short result = qx::TerminalNum(lpValue, cpExValue);
    qx::CallLog(qx::kLevelSecondFamily, qx::Format("NBQX_Terminal:\t%d\t| [lpValue=%s |\t|\t[cpExValue=%s] |", result,
                                                   qx::TextOrNull(lpValue), cpExValue));
    return result;
}

}  // extern "C"
