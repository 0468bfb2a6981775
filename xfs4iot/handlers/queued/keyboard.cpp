// SPDX-License-Identifier: Apache-2.0
// Keyboard: PIN entry and data entry, key by key.
#include <chrono>

#include "handlers/queued/queued.h"
#include "pad/heartbeat.h"
#include "protocol/fields.h"

namespace xfs4iot {
namespace {

using Clock = std::chrono::steady_clock;

// Keys are looked for in slices this short, so a Cancel, a time-out or a
// disconnect is seen within well under 300 ms.
constexpr int kSliceMs = 50;
constexpr int kPadEntrySeconds = 255;  // the pad's longest; our own clock governs
constexpr int kMaxPinLength = 12, kMinPinLength = 4;

// An outcome after which the pad holds no PIN, whatever the completion.
Outcome Forgotten(Outcome outcome) {
    outcome.pinEffect = PinEffect::Dropped;
    return outcome;
}

// The pad stopped answering in the middle of a command: its port is closed
// (nothing more waits for it), and the pad found again drops what it holds.
Outcome PadGone(Pad &pad, const char *during) {
    pad.lineLost();
    return Forgotten(Fail("hardwareError", std::string("the pad stopped answering during ") + during));
}

// Reads activeKeys: key name -> terminates the entry. The outcome names the
// first key that cannot be used (keyNotSupported).
Outcome ReadActiveKeys(const Json &payload, bool pinEntry, ActiveKeys &keys) {
    const auto found = payload.find("activeKeys");
    if (found == payload.end() || found->is_null()) return CommandError("noActivekeys");
    if (!found->is_object()) throw BadPayload("activeKeys must be an object");
    for (const auto &[name, value] : found->items()) {
        if (!value.is_null() && !value.is_object()) throw BadPayload("activeKeys." + name + " must be an object");
        const bool terminate = value.is_object() && OptionalBool(value, "terminate", false);
        const auto key = KeyNamed(name);
        if (!key) return CommandError("keyNotSupported", name + " is not a key of this pad");
        if (pinEntry && !key->pinKey) return CommandError("keyNotSupported", name + " has no part in a PIN entry");
        keys[name] = terminate;
    }
    if (keys.empty()) return CommandError("noActivekeys");
    return {};
}

bool AnyTerminates(const ActiveKeys &active) {
    for (const auto &[name, terminate] : active) {
        if (terminate) return true;
    }
    return false;
}

// One look at the keypad.
struct Look {
    enum Kind { Nothing, Key, PadGone } kind = Nothing;
    int report = 0;
};

// Waits for the pad's key reports a slice at a time. A look cannot tell a
// quiet keypad from a pad that is gone, so a pad silent for kLineProbe is
// asked for its version.
class KeyWatch {
public:
    explicit KeyWatch(Pad &pad) : pad_(pad) {}
    Look look();

private:
    Pad &pad_;
    Clock::time_point lastHeard_ = Clock::now();
};

Look KeyWatch::look() {
    WorkerTurned();  // waiting for a person is no hang
    const KeyLook seen = pad_.lookForKey(kSliceMs);
    if (seen.kind == KeyLook::Failed) return {Look::PadGone};
    if (seen.kind != KeyLook::Silent) {
        lastHeard_ = Clock::now();
        return seen.kind == KeyLook::Key ? Look{Look::Key, seen.report} : Look{};
    }
    if (Clock::now() - lastHeard_ < kLineProbe) return {};
    lastHeard_ = Clock::now();
    return pad_.answers() ? Look{} : Look{Look::PadGone};
}

// An entry that ended without its PIN kept and not by the customer's own key:
// the customer may still be typing the PIN.
Outcome Abandoned(Pad &pad, Outcome outcome) {
    if (!pad.dropEntry()) pad.lineLost();
    pad.keypadGuard().arm();
    return Forgotten(std::move(outcome));
}

// Plain-text mode opens only once the keypad has been quiet for the guard time
// since a PIN entry ended without its terminator. Until then the pad runs a PIN
// entry of its own that nobody reads, so the keys of a customer still typing
// are seen, as '*', without a digit leaving the pad: each one starts the quiet
// time again, and its digits are dropped at the end.
Outcome AwaitQuietKeypad(CommandContext &context, Pad &pad, std::chrono::milliseconds guard) {
    KeypadGuard &keypad = pad.keypadGuard();
    if (keypad.quiet(guard)) return {};
    auto restartAt = Clock::now();  // the watching entry is started at once, and again once the pad ends it
    KeyWatch watch(pad);
    while (!keypad.quiet(guard)) {
        if (const StopReason reason = context.stopReason(); reason != StopReason::None) {
            if (!pad.dropEntry()) pad.lineLost();
            return Forgotten(Stopped(reason));
        }
        if (Clock::now() >= restartAt) {
            if (const PadResult result = pad.startPinEntry(kMaxPinLength, kPadEntrySeconds); !result.ok()) {
                if (!pad.dropEntry()) pad.lineLost();
                return Forgotten(pad.outcome(result, "QX_EPP_PinStartAdd"));
            }
            restartAt = Clock::now() + std::chrono::seconds(kPadEntrySeconds);
        }
        const Look look = watch.look();
        if (look.kind == Look::PadGone) return PadGone(pad, "the wait for a quiet keypad");
        if (look.kind != Look::Key) continue;
        keypad.arm();
        // Confirm (after four digits) and Cancel end the pad's entry.
        const PinReport report = PinReportOf(look.report);
        if (report == PinReport::Enter || report == PinReport::Cancel) restartAt = Clock::now();
    }
    keypad.disarm();
    if (!pad.dropEntry()) return PadGone(pad, "the wait for a quiet keypad");
    return Forgotten({});
}

Outcome EntryDone(int digits, const char *completion) {
    Outcome outcome;
    outcome.payload = Json{{"digits", digits}, {"completion", completion}};
    return Forgotten(outcome);
}

// An entry ended by Confirm or at maxLen: the pad holds its PIN for a block.
Outcome PinKept(int digits, const char *completion) {
    Outcome outcome = EntryDone(digits, completion);
    outcome.pinEffect = PinEffect::Kept;
    return outcome;
}

struct PinLimits {
    int minLen = 0, maxLen = kMaxPinLength;
    bool autoEnd = false;
};

Outcome ReadPinLimits(const Json &payload, const ActiveKeys &active, PinLimits &limits) {
    limits.minLen = static_cast<int>(OptionalInteger(payload, "minLen", 0, 1000).value_or(0));
    const int maxLen = static_cast<int>(OptionalInteger(payload, "maxLen", 0, 1000).value_or(0));
    limits.maxLen = maxLen == 0 ? kMaxPinLength : maxLen;
    limits.autoEnd = OptionalBool(payload, "autoEnd", false) && maxLen != 0;
    if (limits.maxLen < kMinPinLength || limits.maxLen > kMaxPinLength || limits.minLen > limits.maxLen) {
        return CommandError("minimumLength", "the pad takes PINs of 4 to 12 digits");
    }
    if (!limits.autoEnd && !AnyTerminates(active)) return CommandError("noTerminatekeys");
    return {};
}

}  // namespace

Outcome KeyboardPinEntry(CommandContext &context, Shared &, Pad &pad) {
    const Json &payload = context.payload();
    ActiveKeys active;
    if (Outcome read = ReadActiveKeys(payload, true, active); !read.ok()) return read;
    PinLimits limits;
    if (Outcome read = ReadPinLimits(payload, active, limits); !read.ok()) return read;

    KeyBlock block(pad, active, true);
    if (!block.result().ok()) return pad.outcome(block.result(), "QX_EPP_OpenKeyVoic");
    if (const PadResult started = pad.startPinEntry(limits.maxLen, kPadEntrySeconds); !started.ok()) {
        pad.dropEntry();
        return pad.outcome(started, "QX_EPP_PinStartAdd");
    }
    context.event("Keyboard.EnterDataEvent", Json::object());
    const auto padGivesUp = Clock::now() + std::chrono::seconds(kPadEntrySeconds);
    KeyWatch watch(pad);
    int digits = 0;
    for (;;) {
        if (const StopReason reason = context.stopReason(); reason != StopReason::None) {
            return Abandoned(pad, Stopped(reason));
        }
        if (Clock::now() > padGivesUp) return Abandoned(pad, CommandError("entryTimeout"));
        const Look look = watch.look();
        if (look.kind == Look::PadGone) {
            pad.keypadGuard().arm();
            return PadGone(pad, "the PIN entry");
        }
        if (look.kind != Look::Key) continue;
        switch (PinReportOf(look.report)) {
        case PinReport::Digit:
            if (digits == limits.maxLen) continue;  // the pad shows it but does not keep it
            ++digits;
            context.event("Keyboard.KeyEvent", {{"digit", nullptr}, {"completion", "continue"}});
            if (limits.autoEnd && digits == limits.maxLen) {
                pad.setKeypad(KeypadMode::Closed);  // ends the entry and keeps the digits for the block
                return PinKept(digits, "auto");
            }
            break;
        case PinReport::Clear:
            digits = 0;  // the pad clears every digit
            context.event("Keyboard.KeyEvent", {{"digit", "clear"}, {"completion", "clear"}});
            if (active["clear"]) {
                if (!pad.dropEntry()) pad.lineLost();
                return EntryDone(0, "clear");
            }
            break;
        case PinReport::Cancel:
            // The pad ends the entry and forgets its digits by itself.
            context.event("Keyboard.KeyEvent", {{"digit", "cancel"}, {"completion", "cancel"}});
            return EntryDone(digits, "cancel");
        case PinReport::Enter:
            // The pad ends on Confirm once 4 digits are in, whatever minLen says.
            if (digits < kMinPinLength) break;
            context.event("Keyboard.KeyEvent", {{"digit", "enter"}, {"completion", "enter"}});
            return PinKept(digits, "enter");
        case PinReport::Other: break;
        }
    }
}

Outcome KeyboardDataEntry(CommandContext &context, Shared &shared, Pad &pad) {
    const Json &payload = context.payload();
    ActiveKeys active;
    if (Outcome read = ReadActiveKeys(payload, false, active); !read.ok()) return read;
    const int maxLen = static_cast<int>(OptionalInteger(payload, "maxLen", 0, 1000).value_or(0));
    const bool autoEnd = OptionalBool(payload, "autoEnd", false) && maxLen != 0;
    // A data entry has no error code for this: the request itself cannot end.
    if (!autoEnd && !AnyTerminates(active) && maxLen == 0) {
        return Fail("invalidData", "no key terminates the entry and no length ends it");
    }

    const Outcome quiet = AwaitQuietKeypad(context, pad, shared.options.keypadGuard);
    if (!quiet.ok()) return quiet;
    auto unopened = [&quiet](Outcome outcome) {  // plain-text mode did not open: the PIN is as the wait left it
        outcome.pinEffect = quiet.pinEffect;
        return outcome;
    };
    KeyBlock block(pad, active, false);
    if (!block.result().ok()) return unopened(pad.outcome(block.result(), "QX_EPP_OpenKeyVoic"));
    if (const PadResult opened = pad.setKeypad(KeypadMode::Plain); !opened.ok()) {
        return unopened(pad.outcome(opened, "QX_EPP_OpenKeyVoic"));
    }
    context.event("Keyboard.EnterDataEvent", Json::object());
    Json pinKeys = Json::array();
    auto done = [&](const char *completion) {
        pad.setKeypad(KeypadMode::Closed);
        Outcome outcome;
        outcome.payload = Json{{"keys", pinKeys.size()}, {"pinKeys", pinKeys}, {"completion", completion}};
        return Forgotten(outcome);
    };
    KeyWatch watch(pad);
    for (;;) {
        if (const StopReason reason = context.stopReason(); reason != StopReason::None) {
            pad.setKeypad(KeypadMode::Closed);
            return Forgotten(Stopped(reason));
        }
        const Look look = watch.look();
        if (look.kind == Look::PadGone) return PadGone(pad, "the data entry");
        if (look.kind != Look::Key) continue;
        const auto pressed = KeyByCode(look.report);
        if (!pressed || !active.count(pressed->name)) continue;
        const std::string name = pressed->name;
        if (active[name]) {
            const bool fdk = name.compare(0, 3, "fdk") == 0;
            const bool own = name == "enter" || name == "cancel" || name == "clear";
            const std::string completion = fdk ? "fdk" : own ? name : "enter";
            context.event("Keyboard.KeyEvent", {{"digit", name}, {"completion", completion}});
            return done(completion.c_str());
        }
        if (maxLen != 0 && static_cast<int>(pinKeys.size()) == maxLen) continue;
        pinKeys.push_back({{"digit", name}, {"completion", "continue"}});
        context.event("Keyboard.KeyEvent", {{"digit", name}, {"completion", "continue"}});
        if (autoEnd && static_cast<int>(pinKeys.size()) == maxLen) return done("auto");
    }
}

}  // namespace xfs4iot
