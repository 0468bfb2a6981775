// SPDX-License-Identifier: Apache-2.0
#include <mutex>

#include "platform/platform.h"

namespace qx::platform {
namespace {

// The hook runs at most once in this time, as it does while nothing arrives
// (a wait blocks on the line in slices of as long): a reply read as its bytes
// trickle in would otherwise call it several thousand times a second. The
// reply is read no later for it.
constexpr std::uint32_t kHookIntervalMs = 10;

std::mutex gHookMutex;
IdleHook gHook;
// When the hook last ran, on the library's clock; only the thread that holds
// the library's call lock waits, so one time serves every thread.
bool gHookRan = false;
std::uint32_t gHookRanAtMs = 0;

}  // namespace

void SetIdleHook(IdleHook hook) {
    std::lock_guard lock(gHookMutex);
    gHook = std::move(hook);
    gHookRan = false;
}

void CallIdleHook() {
    IdleHook hook;
    {
        std::lock_guard lock(gHookMutex);
        if (!gHook) return;
        const std::uint32_t now = LibraryClock().nowMs();
        if (gHookRan && now - gHookRanAtMs < kHookIntervalMs) return;
        gHookRan = true;
        gHookRanAtMs = now;
        hook = gHook;
    }
    hook();
}

}  // namespace qx::platform
