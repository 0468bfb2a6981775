#include "link/trace_hook.h"

#include <deque>
#include <mutex>

#include "link/call_scope.h"

namespace qx {
namespace {

std::mutex gHookMutex;
TraceHook gHook;

// Lines waiting for the hook on this thread, and whether it is running here.
thread_local std::deque<std::string> tPending;
thread_local bool tDelivering = false;

TraceHook CurrentHook() {
    std::lock_guard lock(gHookMutex);
    return gHook;
}

void QueueLines(const std::string &record) {
    std::size_t start = 0;
    for (std::size_t end = record.find('\n'); end != std::string::npos; end = record.find('\n', start)) {
        tPending.push_back(record.substr(start, end - start));
        start = end + 1;
    }
    if (start < record.size()) tPending.push_back(record.substr(start));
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
    QueueLines(record);
    if (tDelivering) return;  // the running hook's caller below hands them on
    tDelivering = true;
    while (!tPending.empty()) {
        const std::string line = std::move(tPending.front());
        tPending.pop_front();
        // Looked up for every line: the hook may remove or replace itself.
        const TraceHook hook = CurrentHook();
        if (hook) RunInTraceHookTurn([&] { hook(line.c_str()); });
    }
    tDelivering = false;
}

}  // namespace qx
