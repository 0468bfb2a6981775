// SPDX-License-Identifier: Apache-2.0
#include "qxsim/control.h"
#include "qxsim/whole_number.h"

#include <cctype>
#include <sstream>

namespace qxsim {
namespace {

// Splits at any run of white space, so leading, trailing and repeated blanks make no empty words.
std::vector<std::string> Words(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Word names are case-sensitive, single characters are not: "a" and "A" give the same key.
std::optional<Key> KeyFromName(const std::string &name) {
    if (name == "blank") return Key::Blank;
    if (name == "confirm" || name == "enter") return Key::Confirm;
    if (name == "correct" || name == "clear") return Key::Correct;
    if (name == "cancel") return Key::Cancel;
    // Space, carriage return, backspace and escape are turned away before KeyFromChar sees them;
    // the keys named above are reached by their words.
    if (name.size() == 1 && name[0] != ' ' && name[0] != '\r' && name[0] != '\b' && name[0] != '\x1b')
        return KeyFromChar(static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
    return std::nullopt;
}

// One line without a newline, because each command is answered with a single line.
const char kHelp[] =
    "ok commands: key NAME... | keys TEXT | card insert|remove SLOT | fault NAME | fault status SS | "
    "fault random RATE | status | quit";

}  // namespace

// Each answer begins with "ok" or "error:", so a client can tell the outcome from the first word.
// The caller adds the newline.
std::string ControlInterpreter::handle(std::string_view line) {
    const auto words = Words(line);
    if (words.empty()) return "error: empty command";
    const std::string &verb = words[0];
    if (verb == "key") return pressKeys(words, false);
    if (verb == "keys") return pressKeys(words, true);
    if (verb == "card") return card(words);
    if (verb == "fault") return fault(words);
    if (verb == "status") return status();
    if (verb == "help") return kHelp;
    if (verb == "quit" || verb == "exit") {
        // The callback only has to request the end: the answer is still returned after it, and the
        // caller must be able to send it.
        quit_();
        return "ok bye";
    }
    return "error: unknown command " + verb;
}

// With asText each character is a key, so "keys 12" and "keys 1 2" both press 1 and 2; otherwise
// each word names one key.
std::string ControlInterpreter::pressKeys(const std::vector<std::string> &words, bool asText) {
    std::vector<Key> keys;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (asText) {
            for (char c : words[i]) {
                auto key = KeyFromName(std::string(1, c));
                if (!key) return std::string("error: no key for '") + c + "'";
                keys.push_back(*key);
            }
        } else {
            auto key = KeyFromName(words[i]);
            if (!key) return "error: no key named " + words[i];
            keys.push_back(*key);
        }
    }
    // All names are resolved before the first press, so "key 1 2 foo" presses nothing if foo is
    // unknown.
    if (keys.empty()) return "error: which keys?";
    // pad_.mutex is not held for these calls, unlike in card and status, which use the model
    // directly.
    for (Key key : keys) server_.press(key);
    return "ok " + std::to_string(keys.size()) + (keys.size() == 1 ? " key" : " keys");
}

std::string ControlInterpreter::card(const std::vector<std::string> &words) {
    if (words.size() != 3 || (words[1] != "insert" && words[1] != "remove"))
        return "error: card insert SLOT or card remove SLOT";
    // The slot is checked against 1 to kSlotCount before the lock is taken, so the model sees only
    // slot numbers in that range.
    const auto number = ParseWholeNumber(words[2], 1, kSlotCount);
    if (!number)
        return "error: slot '" + words[2] + "': a whole number from 1 to " + std::to_string(kSlotCount) + " is needed";
    const int slot = static_cast<int>(*number);
    std::lock_guard lock(pad_.mutex);
    if (words[1] == "insert") pad_.model.insertCard(slot);
    else pad_.model.removeCard(slot);
    return "ok slot " + std::to_string(slot) + (words[1] == "insert" ? " holds a card" : " is empty");
}

std::string ControlInterpreter::fault(const std::vector<std::string> &words) {
    // The forms "random" and "status" are tested before the fault names. "fault random" without a
    // rate does not match here and is looked up as a fault name further down.
    if (words.size() == 3 && words[1] == "random") {
        const auto rate = ParseFaultRate(words[2]);
        if (!rate) return "error: the rate lies between 0 and 1";
        server_.setFaultRate(*rate);
        return "ok fault rate " + words[2];
    }
    if (words.size() >= 2 && words[1] == "status") {
        // A missing or surplus word gives nullopt just as a malformed status does, so all three
        // get the same error.
        const auto status = words.size() == 3 ? ParseStatusByte(words[2]) : std::nullopt;
        if (!status) return "error: a status is two hex digits";
        server_.injectStatus(*status);
        return "ok status " + words[2] + " armed";
    }
    if (words.size() != 2) return "error: fault NAME, fault status SS or fault random RATE";
    auto fault = FaultFromName(words[1]);
    if (!fault) return "error: no fault named " + words[1];
    server_.injectFault(*fault);
    return std::string("ok ") + FaultName(*fault) + " armed";
}

// The lock is held until the line is complete, so its fields describe one moment of the pad.
std::string ControlInterpreter::status() {
    std::lock_guard lock(pad_.mutex);
    const PadModel &m = pad_.model;
    std::ostringstream out;
    out << "ok keypad=" << (m.keypadMode() == kKeypadPin ? "pin" : m.keypadMode() == kKeypadPlain ? "plain" : "closed")
        << " pin-entry=" << (m.pinEntryRunning() ? "running" : "idle") << " digits=" << m.pinDigitsEntered()
        << " slot=" << m.currentSlot() << " cards=";
    // One character per slot, from slot 1 on: P for a powered card, C for a card without power, -
    // for an empty slot. A powered card in slot 1 and an unpowered one in slot 2 begin "PC".
    for (int slot = 1; slot <= kSlotCount; ++slot)
        out << (m.cardPresent(slot) ? (m.cardPowered(slot) ? 'P' : 'C') : '-');
    return out.str();
}

}  // namespace qxsim
