#include <mutex>

#include "platform/platform.h"

namespace qx::platform {
namespace {

std::mutex gHookMutex;
IdleHook gHook;

}  // namespace

void SetIdleHook(IdleHook hook) {
    std::lock_guard lock(gHookMutex);
    gHook = std::move(hook);
}

void CallIdleHook() {
    IdleHook hook;
    {
        std::lock_guard lock(gHookMutex);
        hook = gHook;
    }
    if (hook) hook();
}

}  // namespace qx::platform
