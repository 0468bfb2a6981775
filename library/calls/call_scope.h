// SPDX-License-Identifier: Apache-2.0
// One exported call at a time. Calls from different threads take turns on
// one lock; a call made on the thread of a running call while the library
// gives the caller's program a turn (its idle hook or, on Windows, a window
// message dispatched during a wait) is re-entry and is refused before
// anything is sent. The library composes its calls (an NBQX_ call, a key
// load, a MAC) of functions that open no scope, so only the close let
// through from inside a wait opens a scope inside another: it runs under the
// lock the running call holds, and the lock is never taken twice.
#pragma once

#include <functional>
#include <mutex>

#include "base/last_error.h"
#include "calls/call_log.h"

namespace qx {

class CallScope {
public:
    // What a call may do from inside a wait: only closing the port is let
    // through, so that a program's "close" can end a long wait.
    enum class Entry { Ordinary, ClosesThePort };

    // Opens the call's ErrorScope and takes the library's lock, or refuses
    // the call when it re-enters a running one; a refusal writes the call's
    // log line with the code, at the call's `level` ("<name>:\t|   -10\t|" for
    // QX_EPP_, "<name>:\t-10\t|" for NBQX_), and says why in the thread's
    // last-failure text.
    CallScope(CallLogLevel level, const char *name, Entry entry = Entry::Ordinary);
    ~CallScope();
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

    bool refused() const { return refused_; }

private:
    ErrorScope errorScope_;
    std::unique_lock<std::mutex> lock_;
    bool refused_ = false;
};

// Gives the caller's program one turn (the idle hook, window messages) while
// a call waits, marked so that a call it makes is known as re-entry.
void GiveCallerATurn();

// Runs the caller's trace hook, marked so that every call it makes is refused
// as re-entry, closing the port included: the hook runs in the middle of
// sending or reading a frame, where the port must stay as it is.
void RunInTraceHookTurn(const std::function<void()> &turn);

// Records that the port was closed; from inside a wait, the running call
// ends: the rest of it sends nothing more and ends with -8.
void NotePortClosed();
// True when the port was closed from inside a wait of the running call.
bool PortClosedUnderRunningCall();

}  // namespace qx
