// SPDX-License-Identifier: Apache-2.0
#include "pad/keypad.h"

#include <QX_EPP_API.h>

namespace xfs4iot {

// Maps the pad's key codes to names and its PIN reports to their kinds. KeyByCode and KeyNamed
// search the one table PadKeys builds on first use, and give nullopt for what it lacks. The
// table's order is the layout, so an index gives a place: zero, at index 13, is in row 3, column
// 1, counting from 0.
const std::vector<PadKey> &PadKeys() {
    static const std::vector<PadKey> keys{
        {"one", 0x31, true},     {"two", 0x32, true},  {"three", 0x33, true},                {"cancel", QX_EPP_KEY_CANCEL, true},
        {"four", 0x34, true},    {"five", 0x35, true}, {"six", 0x36, true},                  {"clear", QX_EPP_KEY_CORRECT, true},
        {"seven", 0x37, true},   {"eight", 0x38, true}, {"nine", 0x39, true},                {"oemBlank", QX_EPP_KEY_BLANK, false},
        {"oemStar", QX_EPP_KEY_DIGIT, false}, {"zero", 0x30, true}, {"decPoint", QX_EPP_KEY_DOT, false}, {"enter", QX_EPP_KEY_CONFIRM, true},
        {"fdk01", 0x41, false},  {"fdk02", 0x42, false}, {"fdk03", 0x43, false},              {"fdk04", 0x44, false},
        {"fdk05", 0x45, false},  {"fdk06", 0x46, false}, {"fdk07", 0x47, false},              {"fdk08", 0x48, false},
    };
    return keys;
}

std::optional<PadKey> KeyByCode(int code) {
    for (const auto &key : PadKeys()) {
        if (key.code == code) return key;
    }
    return std::nullopt;
}

std::optional<PadKey> KeyNamed(const std::string &name) {
    for (const auto &key : PadKeys()) {
        if (name == key.name) return key;
    }
    return std::nullopt;
}

// QX_EPP_KEY_DIGIT stands for any digit here but is oemStar's code in PadKeys, so PIN reports must
// not go through KeyByCode.
PinReport PinReportOf(int report) {
    switch (report) {
    case QX_EPP_KEY_DIGIT: return PinReport::Digit;
    case QX_EPP_KEY_CORRECT: return PinReport::Clear;
    case QX_EPP_KEY_CANCEL: return PinReport::Cancel;
    case QX_EPP_KEY_CONFIRM: return PinReport::Enter;
    default: return PinReport::Other;
    }
}

}  // namespace xfs4iot
