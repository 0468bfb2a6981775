// SPDX-License-Identifier: Apache-2.0
#include "calls/call_scope.h"

#include <string>

#include "base/result_codes.h"
#include "calls/report_error.h"
#include "platform/platform.h"

namespace qx {
namespace {

std::mutex &CallLock() {
    static std::mutex lock;
    return lock;
}

// Set while this thread runs the caller's program from inside a wait.
thread_local bool tInCallerTurn = false;
// Set while this thread runs the caller's trace hook.
thread_local bool tInTraceHook = false;
// The calls this thread has open, the outermost one included: more than one
// only while a close runs from inside a wait. The outermost holds the lock.
thread_local int tOpenCalls = 0;
// The port was closed from inside a wait of the running call. Only the thread
// that holds the lock touches it.
bool gClosedUnderCall = false;

constexpr char kFromWait[] =
    " refused: it was called from inside the wait of another call of this library on the same thread "
    "(its idle hook or a window message); only QX_EPP_CloseCom and NBQX_ClosePort may be called there";
constexpr char kFromTraceHook[] =
    " refused: it was called from the trace hook, which may call no function of this library that talks to the pad";

}  // namespace

CallScope::CallScope(CallLogLevel level, const char *name, Entry entry) {
    if (tInTraceHook || (tInCallerTurn && entry == Entry::Ordinary)) {
        refused_ = true;
        CallLog(level, level == kLevelFirstFamily ? Format("%s:\t|   %d\t|", name, kReentered)
                                                  : Format("%s:\t%d\t|", name, kReentered));
        ReportError(std::string(name) + (tInTraceHook ? kFromTraceHook : kFromWait));
        return;
    }
    if (tOpenCalls++ == 0) {
        lock_ = std::unique_lock(CallLock());
        gClosedUnderCall = false;
    }
}

CallScope::~CallScope() {
    if (refused_) return;
    if (--tOpenCalls == 0) gClosedUnderCall = false;
}

void GiveCallerATurn() {
    const bool outer = tInCallerTurn;
    tInCallerTurn = true;
    platform::PumpMessagesOnce();
    tInCallerTurn = outer;
}

void RunInTraceHookTurn(const std::function<void()> &turn) {
    const bool outer = tInTraceHook;
    tInTraceHook = true;
    turn();
    tInTraceHook = outer;
}

void NotePortClosed() {
    if (tInCallerTurn && tOpenCalls > 1) gClosedUnderCall = true;
}

bool PortClosedUnderRunningCall() { return gClosedUnderCall; }

}  // namespace qx
