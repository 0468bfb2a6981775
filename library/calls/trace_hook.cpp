// SPDX-License-Identifier: Apache-2.0
#include "calls/trace_hook.h"

#include <deque>
#include <mutex>

#include "calls/call_scope.h"

namespace qx {
namespace {

std::mutex gHookMutex;
TraceHook gHook;

// The lines waiting for the hook while it runs on this thread (null when it
// does not). A plain pointer to the outermost delivery's own queue: thread
// storage without a destructor, which a Windows DLL keeps safely.
thread_local std::deque<std::string> *tPending = nullptr;

TraceHook CurrentHook() {
    std::lock_guard lock(gHookMutex);
    return gHook;
}

void QueueLines(std::deque<std::string> &pending, const std::string &record) {
    std::size_t start = 0;
    for (std::size_t end = record.find('\n'); end != std::string::npos; end = record.find('\n', start)) {
        pending.push_back(record.substr(start, end - start));
        start = end + 1;
    }
    if (start < record.size()) pending.push_back(record.substr(start));
}

}  // namespace

void SetTraceHook(TraceHook hook) {
    std::lock_guard lock(gHookMutex);
    gHook = std::move(hook);
}

bool TraceHookSet() {
    std::lock_guard lock(gHookMutex);
    return static_cast<bool>(gHook);
}

void DeliverToTraceHook(const std::string &record) {
    if (tPending != nullptr) {  // made while the hook runs: handed on once it has returned
        QueueLines(*tPending, record);
        return;
    }
    std::deque<std::string> pending;
    QueueLines(pending, record);
    tPending = &pending;
    while (!pending.empty()) {
        const std::string line = std::move(pending.front());
        pending.pop_front();
        // Looked up for every line: the hook may remove or replace itself.
        const TraceHook hook = CurrentHook();
        if (hook) RunInTraceHookTurn([&] { hook(line.c_str()); });
    }
    tPending = nullptr;
}

}  // namespace qx
