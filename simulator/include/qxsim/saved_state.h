// SPDX-License-Identifier: Apache-2.0
// What the pad keeps across a power-off, and its text form: one item a line,
// hex values. DES parameters, the keypad mode, a PIN and the card number are
// not in it; a real pad loses them too.
//
//   qx-epp-sim-state 1
//   master 0 0123456789ABCDEFFEDCBA9876543210
//   working 0 1 89ABCDEF01234567
//   terminal 0000000000000000
//   serial 2612000100000000 00
//   keycodes 3132333435363738392A30231B080D25...
//   blocked 000000000000000000000000000000000000000000000000
//   slottypes 88888888
#pragma once

#include "qxsim/card_slots.h"
#include "qxsim/key_store.h"
#include "qxsim/keypad.h"

#include <string>
#include <string_view>

namespace qxsim {

struct SavedState {
    KeyTable keys;
    Bytes terminal;
    Bytes serial;
    std::uint8_t serialMode = 0;
    Keypad::Codes keyCodes{};
    Keypad::Blocked blocked{};
    CardSlots::Types slotTypes{};
};

std::string FormatSavedState(const SavedState &state);
// Reads the text into `state`: the keys are what the text holds, every other
// item keeps its value where the text does not have it. False, and `state`
// untouched, for a text that is not a whole, sound state.
bool ParseSavedState(std::string_view text, SavedState &state);

}  // namespace qxsim
