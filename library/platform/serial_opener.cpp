// SPDX-License-Identifier: Apache-2.0
#include <mutex>

#include "platform/platform.h"

namespace qx::platform {
namespace {

std::mutex gOpenerMutex;
SerialOpener gOpener;

}  // namespace

std::unique_ptr<SerialLine> OpenSerialPort(int port, const LineSettings &settings, Reasons &why) {
    {
        // The lock stays held while a replacement opener runs, so that opener must not call back
        // into this function or SetSerialOpenerForTesting. The platform's own open runs with the
        // lock released.
        std::lock_guard lock(gOpenerMutex);
        if (gOpener) return gOpener(port, settings, why);
    }
    return OpenPlatformSerialPort(port, settings, why);
}

void SetSerialOpenerForTesting(SerialOpener opener) {
    std::lock_guard lock(gOpenerMutex);
    gOpener = std::move(opener);
}

}  // namespace qx::platform
