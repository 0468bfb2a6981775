// SPDX-License-Identifier: Apache-2.0
// The caller's own follower of the wire trace (QX_EPP_SetTraceHook): it gets
// every line the trace file would get, masked as there, whatever the trace
// level says about the file.
#pragma once

#include <functional>
#include <string>

namespace qx {

using TraceHook = std::function<void(const char *line)>;

// Sets the hook; an empty one removes it. Takes no lock of the calls.
void SetTraceHook(TraceHook hook);

// True when a hook is set: the records are then built even with the trace off.
bool TraceHookSet();

// Hands each line of `record` (a record as the trace file gets it) to the
// hook, without its line end, on the calling thread. The hook runs marked so
// that a call it makes is refused as re-entry; lines made meanwhile (that
// refusal's own note) follow once it has returned, never inside it.
void DeliverToTraceHook(const std::string &record);

}  // namespace qx
