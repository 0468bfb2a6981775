// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "QX_EPP_API.h"

#include <array>

namespace qxtest {

// One key of the pad as the keypad page shows it: its on-screen button, the
// box beneath holding the code the pad reports for it, and that code's
// default: a digit, letter or * reports its own character, the function keys
// the header's key codes. The order is the order in which an arriving key is
// matched.
struct KeypadKey {
    const char* button;
    const char* label;
    const char* codeBox;
    int defaultCode;
};

inline constexpr std::array<KeypadKey, 24> kKeypadKeys = {{
    {"Button14", "1", "Edit23", '1'},       {"Button18", "2", "Edit24", '2'},
    {"Button22", "3", "Edit25", '3'},       {"Button15", "4", "Edit26", '4'},
    {"Button19", "5", "Edit27", '5'},       {"Button23", "6", "Edit28", '6'},
    {"Button16", "7", "Edit29", '7'},       {"Button20", "8", "Edit30", '8'},
    {"Button24", "9", "Edit31", '9'},       {"Button17", "*", "Edit32", '*'},
    {"Button21", "0", "Edit33", '0'},       {"Button25", ".", "Edit34", QX_EPP_KEY_DOT},
    {"Button26", "取消", "Edit35", QX_EPP_KEY_CANCEL},    {"Button27", "更正", "Edit36", QX_EPP_KEY_CORRECT},
    {"Button28", "确认", "Edit37", QX_EPP_KEY_CONFIRM},    {"Button29", "    ", "Edit38", QX_EPP_KEY_BLANK},
    {"Button30", "A", "Edit39", 'A'},       {"Button31", "C", "Edit41", 'C'},
    {"Button32", "E", "Edit43", 'E'},       {"Button33", "G", "Edit45", 'G'},
    {"Button34", "B", "Edit40", 'B'},       {"Button35", "D", "Edit42", 'D'},
    {"Button36", "F", "Edit44", 'F'},       {"Button37", "H", "Edit46", 'H'},
}};

}  // namespace qxtest
