#include <mutex>

#include "platform/platform.h"

namespace qx::platform {
namespace {

std::mutex gHookMutex;
IdleHook gHook = nullptr;
void *gContext = nullptr;

}  // namespace

void SetIdleHook(IdleHook hook, void *context) {
    std::lock_guard lock(gHookMutex);
    gHook = hook;
    gContext = context;
}

void CallIdleHook() {
    IdleHook hook;
    void *context;
    {
        std::lock_guard lock(gHookMutex);
        hook = gHook;
        context = gContext;
    }
    if (hook != nullptr) hook(context);
}

}  // namespace qx::platform
