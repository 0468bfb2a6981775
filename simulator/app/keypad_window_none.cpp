// Built when Qt is not available: no window.
#include "keypad_window.h"

namespace qxsim::app {

bool RunKeypadWindow(int, char **, SharedPad &, PadServer &, WindowHooks) { return false; }

}  // namespace qxsim::app
