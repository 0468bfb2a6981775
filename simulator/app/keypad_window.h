// SPDX-License-Identifier: Apache-2.0
// The optional keypad window: the pad's 24 keys and a small display.
#pragma once

#include "qxsim/server.h"

#include <functional>
#include <memory>
#include <string>

namespace qxsim::app {

struct WindowHooks {
    std::function<bool()> stopRequested;         // polled; true closes the window
    std::function<void()> onClosed;              // the window was closed
};

// The program's connection to the window system, kept while it runs.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
};

// Connects to the window system, before the pad is served: without a display
// the program says why and exits with status 1 here, before it has linked a
// port or opened a socket. Null when this build has no window.
std::unique_ptr<WindowSystem> StartWindowSystem(int &argc, char **argv);

// Runs the window, titled `title`, until it is closed.
void RunKeypadWindow(WindowSystem &system, SharedPad &pad, PadServer &server, const std::string &title,
                     WindowHooks hooks);

}  // namespace qxsim::app
