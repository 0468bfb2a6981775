// SPDX-License-Identifier: Apache-2.0
// Built when Qt is not available: no window.
#include "keypad_window.h"

namespace qxsim::app {

std::unique_ptr<WindowSystem> StartWindowSystem(int &, char **) { return nullptr; }

void RunKeypadWindow(WindowSystem &, SharedPad &, PadServer &, const std::string &, WindowHooks) {}

}  // namespace qxsim::app
