// The optional keypad window: the pad's 24 keys and a small display.
#pragma once

#include "qxsim/server.h"

#include <functional>

namespace qxsim::app {

struct WindowHooks {
    std::function<bool()> stopRequested;         // polled; true closes the window
    std::function<void()> onClosed;              // the window was closed
};

// Runs the window until it is closed; false when this build has no window.
bool RunKeypadWindow(int argc, char **argv, SharedPad &pad, PadServer &server, WindowHooks hooks);

}  // namespace qxsim::app
