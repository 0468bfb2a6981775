// SPDX-License-Identifier: Apache-2.0
#include "keypad.h"

#include <QX_EPP_API.h>

namespace xfs4iot {
namespace {

// Matches the key names a client sends to the pad's codes and keeps unwanted keys switched off
// during an entry. ReadActiveKeys checks a request against the PadKeys table and fills the map
// that a KeyBlock is built from. The block switches the remaining keys off and its destructor
// switches them on again, both through SwitchKey. Its result needs checking before the entry goes
// on, because the constructor stops at the first key that fails.
constexpr short kNowBlocked = 100;

// Switches one key to `blocked`; the pad toggles, so a second toggle undoes a wrong guess.
short SwitchKey(int code, bool blocked) {
    const short wanted = blocked ? kNowBlocked : 200;
    short result = QX_EPP_OpenKeyVoic(code + QX_EPP_KEY_SWITCH);
    if (result == 100 || result == 200) {
        // Asked to block and answered 200, the first toggle has just unblocked the key; the second
        // brings 100 and the method returns 0.
        if (result != wanted) result = QX_EPP_OpenKeyVoic(code + 0x80);
        return result == wanted ? 0 : result;
    }
    return result;
}

}  // namespace

const std::vector<PadKey> &PadKeys() {
    static const std::vector<PadKey> keys{
        {"one", 0x31, true},     {"two", 0x32, true},     {"three", 0x33, true},  {"four", 0x34, true},
        {"five", 0x35, true},    {"six", 0x36, true},     {"seven", 0x37, true},  {"eight", 0x38, true},
        {"nine", 0x39, true},    {"oemStar", QX_EPP_KEY_DIGIT, false}, {"zero", 0x30, true},  {"decPoint", QX_EPP_KEY_DOT, false},
        {"cancel", QX_EPP_KEY_CANCEL, true},  {"clear", QX_EPP_KEY_CORRECT, true},   {"enter", QX_EPP_KEY_CONFIRM, true},  {"oemBlank", QX_EPP_KEY_BLANK, false},
        {"fdk01", 0x41, false},  {"fdk02", 0x42, false},  {"fdk03", 0x43, false}, {"fdk04", 0x44, false},
        {"fdk05", 0x45, false},  {"fdk06", 0x46, false},  {"fdk07", 0x47, false}, {"fdk08", 0x48, false},
    };
    return keys;
}

std::optional<PadKey> KeyByCode(int code) {
    for (const auto &key : PadKeys()) {
        if (key.code == code) return key;
    }
    return std::nullopt;
}

Outcome ReadActiveKeys(const Json &payload, bool pinEntry, ActiveKeys &keys) {
    const auto found = payload.find("activeKeys");
    if (found == payload.end() || found->is_null()) return CommandError("noActivekeys");
    if (!found->is_object()) throw BadPayload("activeKeys must be an object");
    for (const auto &[name, value] : found->items()) {
        if (!value.is_null() && !value.is_object()) throw BadPayload("activeKeys." + name + " must be an object");
        const bool terminate = value.is_object() && OptionalBool(value, "terminate", false);
        const PadKey *key = nullptr;
        for (const auto &candidate : PadKeys()) {
            if (name == candidate.name) key = &candidate;
        }
        if (!key) return CommandError("keyNotSupported", name + " is not a key of this pad");
        if (pinEntry && !key->pinKey) return CommandError("keyNotSupported", name + " has no part in a PIN entry");
        // Names accepted before a later one is refused stay in the map, so it is only meaningful
        // with a successful outcome.
        keys[name] = terminate;
    }
    if (keys.empty()) return CommandError("noActivekeys");
    return {};
}

KeyBlock::KeyBlock(const ActiveKeys &active, bool pinEntry) {
    for (const auto &key : PadKeys()) {
        // With one and enter active, a PIN entry blocks the other 11 of the 13 PIN keys, a data
        // entry the other 22 of all 24.
        if ((pinEntry && !key.pinKey) || active.count(key.name)) continue;
        result_ = SwitchKey(key.code, true);
        if (result_ != 0) return;
        // Recorded only after success, so the destructor toggles back just the keys switched off
        // here, even after an early return.
        blocked_.push_back(key.code);
    }
}

KeyBlock::~KeyBlock() {
    for (int code : blocked_) SwitchKey(code, false);
}

}  // namespace xfs4iot
