// SPDX-License-Identifier: Apache-2.0
// Opening the port, the pad's version, initialisation and DES parameters.
#include <cstring>
#include <string>

#include "QX_EPP_API.h"
#include "base/hex.h"
#include "calls/call_log.h"
#include "calls/call_scope.h"
#include "calls/trace_hook.h"
#include "commands/arg16.h"
#include "commands/command_calls.h"
#include "link/comm_port.h"
#include "link/exchange.h"
#include "platform/platform.h"
#include "wire/command_codes.h"

namespace {

// Opens and closes the serial line and runs the pad's version, initialisation and parameter
// commands, turning each outcome into a result code and a call-log line. The exported commands
// open a call scope, return kReentered if it is refused, and otherwise hand over to an inner
// function that does the work. SetDesPara's inner function opens no scope, because key loading and
// data encryption call it from inside their own. The two hook setters stand apart: they open no
// scope, log nothing and only wrap the caller's function pointer with its context.
constexpr int kParityNone = 'N';  // the channel treats anything but 1 and 2 as no parity
constexpr std::uint32_t kSettleAfterOpenMs = 200;
// 14 bytes of version text, 2 unused, 8 of serial data and 2 further bytes.
constexpr std::size_t kVersionRecordChars = 52;

// Copies characters [from, from + count) of the version record, or what of
// them the pad sent, into `out` with a terminator.
void CopyField(const std::string &record, std::size_t from, std::size_t count, char *out) {
    // substr throws when the start lies beyond the end, so a record too short for the field gives
    // an empty string instead. `out` needs room for count + 1 characters.
    const std::string field = from < record.size() ? record.substr(from, count) : std::string();
    std::memcpy(out, field.data(), field.size());
    out[field.size()] = '\0';
}

short PinInitialization(short mode) {
    std::string reply;
    // Mode 1 sends one payload byte and waits up to 10 seconds; any other value, none being
    // rejected, sends no payload and waits up to 4.
    const short result =
        mode == 1 ? qx::ExchangeCommand(qx::command::kInitialise, 1, "38", reply, 10, qx::ReplyShape::None())
                  : qx::ExchangeCommand(qx::command::kInitialise, 0, "", reply, 4, qx::ReplyShape::None());
    qx::CallLog(qx::kLevelFirstFamily,
                qx::Format("QX_EPP_PinInitialization|   %d\t| [iInitMode=%d]\t|\n", result, mode));
    return result;
}

}  // namespace

namespace qx {

short OpenCom(int port, int baud) {
    CommPort &line = CommPort::Instance();
    line.Configure(port, baud, kParityNone, 8, 1);
    const int opened = line.Open();
    // The pause comes before the outcome is looked at, so a failed open takes these 200 ms too.
    platform::LibraryClock().sleepMs(kSettleAfterOpenMs);
    const short result = opened ? kOk : kOpenFailed;
    CallLog(kLevelFirstFamily, Format("QX_EPP_OpenCom:\t\t|   %d\t| [iPort=%d],[lBaud=%d]\t|\n", result, port, baud));
    return result;
}

short CloseCom() {
    const short result = CommPort::Instance().Close() ? kOk : kCloseFailed;
    // From inside a wait (the idle hook, a window message) this ends the running call.
    NotePortClosed();
    CallLog(kLevelFirstFamily, Format("QX_EPP_CloseCom:\t|   %d\t|\n", result));
    return result;
}

short PinReadVersion(char *version, char *serial, char *further) {
    std::string record;
    // With any output missing, nothing is sent to the pad and the call ends as kBadArgument.
    const bool outputsGiven = version != nullptr && serial != nullptr && further != nullptr;
    const short result = outputsGiven ? ExchangeCommand(command::kReadVersion, 0, "", record, 2,
                                                        ReplyShape::Exactly(kVersionRecordChars))
                                      : kBadArgument;
    // On failure the three outputs stay untouched, without even a terminator, so this line shows
    // none of them.
    if (result != kOk) {
        CallLog(kLevelFirstFamily, Format("QX_EPP_PinReadVersion:\t|   %d\t|\n", result));
        return result;
    }
    // 14 bytes of version text (28 digits), 2 unused bytes, 16 characters of
    // serial data and 4 of further data, taken as they stand.
    std::uint8_t text[15];
    HexToBytes(record.substr(0, 28), 28, text);
    std::memcpy(version, text, 14);
    version[14] = '\0';
    // Offsets count characters: 28 for the version and 4 unused put the serial data at 32, and its
    // 16 characters put the last field at 48, ending at 52. The caller's buffers need 15, 17 and 5
    // bytes with their terminators.
    CopyField(record, 32, 16, serial);
    CopyField(record, 48, 4, further);
    CallLog(kLevelFirstFamily, Format("QX_EPP_PinReadVersion:\t|   %d\t| [cpVersion=%s],[cpSN=%s],[cpRechang=%s]\t|\n",
                                      result, version, serial, further));
    return result;
}

short SetDesPara(short parameter, short code) {
    short result = kBadArgument;
    // Both values must fit one byte, since %02X sets only a minimum width: 0x100 would print three
    // digits and no longer match the declared length of 2 bytes.
    if (parameter >= 0 && parameter <= 0xFF && code >= 0 && code <= 0xFF) {
        std::string reply;
        result = ExchangeCommand(command::kSetDesParameter, 2, Format("%02X%02X", parameter, code), reply, 2,
                                 ReplyShape::None());
    }
    CallLog(kLevelFirstFamily,
            Format("QX_EPP_SetDesPara:\t|   %d\t| [iPara=0x%02X],[iFCode=0x%02X]\t|", result, parameter, code));
    return result;
}

}  // namespace qx

extern "C" {

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_OpenCom(int iPort, int lBaud) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::OpenCom(iPort, lBaud);
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_CloseCom(void) {
    // Closing has its own entry kind because it may come from the idle hook while another call is
    // still waiting.
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__, qx::CallScope::Entry::ClosesThePort);
    if (scope.refused()) return qx::kReentered;
    return qx::CloseCom();
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinReadVersion(char *cpVersion, char *cpSN, char *cpRechang) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::PinReadVersion(cpVersion, cpSN, cpRechang);
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_SetDesPara(int iPara, int iFCode) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::SetDesPara(qx::Arg16(iPara), qx::Arg16(iFCode));
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinInitialization(int iInitMode) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return PinInitialization(qx::Arg16(iInitMode));
}

QX_EPP_EXPORT void QX_EPP_CALL QX_EPP_SetIdleHook(QX_EPP_IdleHook hook, void *context) {
    // The lambda keeps the bare context pointer, so the context must stay valid while the hook is
    // set. A null hook installs an empty function.
    qx::platform::SetIdleHook(hook != nullptr ? qx::platform::IdleHook([hook, context] { hook(context); })
                                              : qx::platform::IdleHook());
}

QX_EPP_EXPORT void QX_EPP_CALL QX_EPP_SetTraceHook(QX_EPP_TraceHook hook, void *context) {
    qx::SetTraceHook(hook != nullptr ? qx::TraceHook([hook, context](const char *line) { hook(line, context); })
                                     : qx::TraceHook());
}

}  // extern "C"
