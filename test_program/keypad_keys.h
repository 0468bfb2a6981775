// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>

namespace qxtest {

// One key of the pad as the keypad page shows it: its on-screen button, the
// box beneath holding the code the pad reports for it, and that code's
// default. The order is the order in which an arriving key is matched.
struct KeypadKey {
    const char* button;
    const char* label;
    const char* codeBox;
    const char* defaultCode;
};

inline constexpr std::array<KeypadKey, 24> kKeypadKeys = {{
    {"Button14", "1", "Edit23", "31"},       {"Button18", "2", "Edit24", "32"},
    {"Button22", "3", "Edit25", "33"},       {"Button15", "4", "Edit26", "34"},
    {"Button19", "5", "Edit27", "35"},       {"Button23", "6", "Edit28", "36"},
    {"Button16", "7", "Edit29", "37"},       {"Button20", "8", "Edit30", "38"},
    {"Button24", "9", "Edit31", "39"},       {"Button17", "*", "Edit32", "2A"},
    {"Button21", "0", "Edit33", "30"},       {"Button25", ".", "Edit34", "23"},
    {"Button26", "取消", "Edit35", "1B"},    {"Button27", "更正", "Edit36", "08"},
    {"Button28", "确认", "Edit37", "0D"},    {"Button29", "    ", "Edit38", "25"},
    {"Button30", "A", "Edit39", "41"},       {"Button31", "C", "Edit41", "43"},
    {"Button32", "E", "Edit43", "45"},       {"Button33", "G", "Edit45", "47"},
    {"Button34", "B", "Edit40", "42"},       {"Button35", "D", "Edit42", "44"},
    {"Button36", "F", "Edit44", "46"},       {"Button37", "H", "Edit46", "48"},
}};

}  // namespace qxtest
