// SPDX-License-Identifier: Apache-2.0
// Keyboard and PinPad: the keypad layout, PIN and data entry, PIN blocks.
#include <openssl/crypto.h>

#include <chrono>
#include <optional>

#include <QX_EPP_API.h>

#include "handlers.h"
#include "heartbeat.h"
#include "keypad.h"
#include "keys.h"
#include "pad.h"
#include "runtime.h"

namespace xfs4iot {
namespace {

using Clock = std::chrono::steady_clock;

// Keys are polled in slices this short, so a Cancel, a time-out or a
// disconnect is seen within well under 300 ms.
constexpr int kSliceMs = 50;
constexpr short kNoKey = -8;           // what a poll returns when no key came in its slice
constexpr int kPadEntrySeconds = 255;  // the pad's longest; our own clock governs
constexpr int kMaxPinLength = 12, kMinPinLength = 4;

Json Frame(bool pinOnly) {
    // Six rows of four on the 0-999 grid, in the order of the pad's key table.
    static const char *rows[6][4] = {{"one", "two", "three", "cancel"},   {"four", "five", "six", "clear"},
                                     {"seven", "eight", "nine", "oemBlank"}, {"oemStar", "zero", "decPoint", "enter"},
                                     {"fdk01", "fdk02", "fdk03", "fdk04"},  {"fdk05", "fdk06", "fdk07", "fdk08"}};
    Json keys = Json::array();
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 4; ++column) {
            const std::string name = rows[row][column];
            bool pinKey = false;
            for (const auto &key : PadKeys()) pinKey = pinKey || (name == key.name && key.pinKey);
            if (pinOnly && !pinKey) continue;
            keys.push_back({{"xPos", column * 250}, {"yPos", row * 166}, {"xSize", 250}, {"ySize", 166},
                            {"key", name}, {"shiftKey", nullptr}});
        }
    }
    return Json::array({{{"xPos", 0}, {"yPos", 0}, {"xSize", 0}, {"ySize", 0}, {"float", nullptr}, {"keys", keys}}});
}

Outcome Stopped(StopReason reason) { return Fail(reason == StopReason::TimedOut ? "timeOut" : "canceled"); }

// An outcome after which the pad holds no PIN, whatever the completion.
Outcome Forgotten(Outcome outcome) {
    outcome.pinEffect = PinEffect::Dropped;
    return outcome;
}

// The pad stopped answering in the middle of a command: its port is closed
// (nothing more waits for it), and the pad found again drops what it holds.
Outcome PadGone(const char *during) {
    LineLost();
    return Forgotten(Fail("hardwareError", std::string("the pad stopped answering during ") + during));
}

// One look at the keypad.
struct Look {
    enum Kind { Nothing, Key, PadGone } kind = Nothing;
    int report = 0;
};

// Waits for the pad's key reports a slice at a time. A poll cannot tell a
// quiet keypad from a pad that is gone, so a pad silent for kLineProbe is
// asked for its version.
class KeyWatch {
public:
    Look look();

private:
    Clock::time_point lastHeard_ = Clock::now();
};

Look KeyWatch::look() {
    WorkerTurned();  // waiting for a person is no hang
    char key[4] = {};
    const short result = QX_EPP_PinReportPressed(key, kSliceMs);
    const int report = static_cast<unsigned char>(key[0]);
    OPENSSL_cleanse(key, sizeof key);  // a digit, in plain-text mode
    if (result == 0) {
        lastHeard_ = Clock::now();
        return report == QX_EPP_KEY_REPLY_END ? Look{} : Look{Look::Key, report};
    }
    if (result != kNoKey) return {Look::PadGone};
    if (Clock::now() - lastHeard_ < kLineProbe) return {};
    lastHeard_ = Clock::now();
    return PadAnswers() ? Look{} : Look{Look::PadGone};
}

// When the keypad was last busy with a PIN its customer may not have finished:
// an entry ended without its terminator, or a key was pressed since. Empty
// once the keypad has been quiet for the guard time. Handlers run on the
// worker's thread only.
std::optional<Clock::time_point> unfinishedPinAt;

void ArmKeypadGuard() { unfinishedPinAt = Clock::now(); }

bool KeypadQuiet() { return !unfinishedPinAt || Clock::now() - *unfinishedPinAt >= TheRuntime().keypadGuard; }

// An entry that ended without its PIN kept and not by the customer's own key:
// the customer may still be typing the PIN.
Outcome Abandoned(Outcome outcome) {
    if (!DropEntry()) LineLost();
    ArmKeypadGuard();
    return Forgotten(std::move(outcome));
}

// A PIN entry that nobody reads: the pad reports its digits as '*' only.
short StartWatchEntry() {
    const short result = QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_PIN);
    return result == 0 ? QX_EPP_PinStartAdd(kMaxPinLength, 1, 0, 0, kPadEntrySeconds) : result;
}

// Plain-text mode opens only once the keypad has been quiet for the guard time
// since a PIN entry ended without its terminator. Until then the pad runs a PIN
// entry of its own that nobody reads, so the keys of a customer still typing
// are seen, as '*', without a digit leaving the pad: each one starts the quiet
// time again, and its digits are dropped at the end.
Outcome AwaitQuietKeypad(CommandContext &context) {
    if (KeypadQuiet()) return {};
    auto restartAt = Clock::now();  // the watching entry is started at once, and again once the pad ends it
    KeyWatch watch;
    while (!KeypadQuiet()) {
        if (const StopReason reason = context.stopReason(); reason != StopReason::None) {
            if (!DropEntry()) LineLost();
            return Forgotten(Stopped(reason));
        }
        if (Clock::now() >= restartAt) {
            if (const short result = StartWatchEntry(); result != 0) {
                if (!DropEntry()) LineLost();
                return Forgotten(OutcomeOf(result, "QX_EPP_PinStartAdd"));
            }
            restartAt = Clock::now() + std::chrono::seconds(kPadEntrySeconds);
        }
        const Look look = watch.look();
        if (look.kind == Look::PadGone) return PadGone("the wait for a quiet keypad");
        if (look.kind != Look::Key) continue;
        ArmKeypadGuard();
        // Confirm (after four digits) and Cancel end the pad's entry.
        if (look.report == QX_EPP_KEY_CONFIRM || look.report == QX_EPP_KEY_CANCEL) restartAt = Clock::now();
    }
    unfinishedPinAt.reset();
    if (!DropEntry()) return PadGone("the wait for a quiet keypad");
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
    bool terminates = limits.autoEnd;
    for (const auto &[name, terminate] : active) terminates = terminates || terminate;
    if (!terminates) return CommandError("noTerminatekeys");
    return {};
}

}  // namespace

Outcome KeyboardGetLayout(CommandContext &context) {
    const auto mode = OptionalString(context.payload(), "entryMode");
    if (mode && *mode != "data" && *mode != "pin" && *mode != "secure") throw BadPayload("entryMode is data, pin or secure");
    if (mode && *mode == "secure") return CommandError("modeNotSupported");
    Json layout = Json::object();
    if (!mode || *mode == "data") layout["data"] = Frame(false);
    if (!mode || *mode == "pin") layout["pin"] = Frame(true);
    Outcome outcome;
    outcome.payload = Json{{"layout", layout}};
    return outcome;
}

Outcome KeyboardPinEntry(CommandContext &context) {
    const Json &payload = context.payload();
    ActiveKeys active;
    if (Outcome read = ReadActiveKeys(payload, true, active); read.code != "success") return read;
    PinLimits limits;
    if (Outcome read = ReadPinLimits(payload, active, limits); read.code != "success") return read;

    KeyBlock block(active, true);
    if (block.result() != 0) return OutcomeOf(block.result(), "QX_EPP_OpenKeyVoic");
    short result = QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_PIN);
    // PIN mode 0: the block's format is chosen when it is read.
    if (result == 0) result = QX_EPP_PinStartAdd(limits.maxLen, 1, 0, 0, kPadEntrySeconds);
    if (result != 0) {
        DropEntry();
        return OutcomeOf(result, "QX_EPP_PinStartAdd");
    }
    context.event("Keyboard.EnterDataEvent", Json::object());
    const auto padGivesUp = Clock::now() + std::chrono::seconds(kPadEntrySeconds);
    KeyWatch watch;
    int digits = 0;
    for (;;) {
        if (const StopReason reason = context.stopReason(); reason != StopReason::None) {
            return Abandoned(Stopped(reason));
        }
        if (Clock::now() > padGivesUp) return Abandoned(CommandError("entryTimeout"));
        const Look look = watch.look();
        if (look.kind == Look::PadGone) {
            ArmKeypadGuard();
            return PadGone("the PIN entry");
        }
        if (look.kind != Look::Key) continue;
        const int report = look.report;
        if (report == QX_EPP_KEY_DIGIT) {
            if (digits == limits.maxLen) continue;  // the pad shows it but does not keep it
            ++digits;
            context.event("Keyboard.KeyEvent", {{"digit", nullptr}, {"completion", "continue"}});
            if (limits.autoEnd && digits == limits.maxLen) {
                QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_CLOSED);  // ends the entry and keeps the digits for the block
                return PinKept(digits, "auto");
            }
        } else if (report == QX_EPP_KEY_CORRECT) {
            digits = 0;  // the pad clears every digit
            context.event("Keyboard.KeyEvent", {{"digit", "clear"}, {"completion", "clear"}});
            if (active["clear"]) {
                if (!DropEntry()) LineLost();
                return EntryDone(0, "clear");
            }
        } else if (report == QX_EPP_KEY_CANCEL) {
            // The pad ends the entry and forgets its digits by itself.
            context.event("Keyboard.KeyEvent", {{"digit", "cancel"}, {"completion", "cancel"}});
            return EntryDone(digits, "cancel");
        } else if (report == QX_EPP_KEY_CONFIRM && digits >= kMinPinLength) {
            // The pad ends on Confirm once 4 digits are in, whatever minLen says.
            context.event("Keyboard.KeyEvent", {{"digit", "enter"}, {"completion", "enter"}});
            return PinKept(digits, "enter");
        }
    }
}

Outcome KeyboardDataEntry(CommandContext &context) {
    const Json &payload = context.payload();
    ActiveKeys active;
    if (Outcome read = ReadActiveKeys(payload, false, active); read.code != "success") return read;
    const int maxLen = static_cast<int>(OptionalInteger(payload, "maxLen", 0, 1000).value_or(0));
    const bool autoEnd = OptionalBool(payload, "autoEnd", false) && maxLen != 0;
    bool terminates = autoEnd;
    for (const auto &[name, terminate] : active) terminates = terminates || terminate;
    if (!terminates && maxLen == 0) return CommandError("noTerminatekeys");

    const Outcome quiet = AwaitQuietKeypad(context);
    if (quiet.code != "success") return quiet;
    auto unopened = [&quiet](Outcome outcome) {  // plain-text mode did not open: the PIN is as the wait left it
        outcome.pinEffect = quiet.pinEffect;
        return outcome;
    };
    KeyBlock block(active, false);
    if (block.result() != 0) return unopened(OutcomeOf(block.result(), "QX_EPP_OpenKeyVoic"));
    if (short result = QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_PLAIN); result != 0) {
        return unopened(OutcomeOf(result, "QX_EPP_OpenKeyVoic"));
    }
    context.event("Keyboard.EnterDataEvent", Json::object());
    Json pinKeys = Json::array();
    auto done = [&](const char *completion) {
        QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_CLOSED);
        Outcome outcome;
        outcome.payload = Json{{"keys", pinKeys.size()}, {"pinKeys", pinKeys}, {"completion", completion}};
        return Forgotten(outcome);
    };
    KeyWatch watch;
    for (;;) {
        if (const StopReason reason = context.stopReason(); reason != StopReason::None) {
            QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_CLOSED);
            return Forgotten(Stopped(reason));
        }
        const Look look = watch.look();
        if (look.kind == Look::PadGone) return PadGone("the data entry");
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

// One physical reset of the pad that keeps its keys.
Outcome PadReset(CommandContext &) {
    const short result = QX_EPP_PinInitialization(0);
    if (result != 0) return OutcomeOf(result, "QX_EPP_PinInitialization");
    const short restored = RestorePadSettings();
    return Forgotten(restored == 0 ? Outcome{} : OutcomeOf(restored, "QX_EPP_PinInitialization"));
}

namespace {

struct BlockFormat {
    const char *name;
    int code;
    bool needsAccount;
};
constexpr int kIbm3624Fill = 0xF;
constexpr BlockFormat kFormats[] = {
    {"iso0", QX_EPP_PIN_ISO0, true},  {"ansi", QX_EPP_PIN_ISO0, true},         {"iso1", QX_EPP_PIN_ISO1, false},
    {"iso3", QX_EPP_PIN_ISO3, true},  {"ibm3624", QX_EPP_PIN_IBM3624, false},
};

// The standard sends the account number without its check digit; the library
// would drop one more digit from anything longer than 12, so it gets exactly
// the 12 rightmost.
std::string AccountDigits(const std::string &customerData) {
    for (char c : customerData) {
        if (c < '0' || c > '9') throw BadPayload("customerData must be decimal digits");
    }
    return customerData.size() > 12 ? customerData.substr(customerData.size() - 12) : customerData;
}

}  // namespace

Outcome PinPadGetPinBlock(CommandContext &context) {
    const Json &payload = context.payload();
    const std::string formatName = RequiredString(payload, "format");
    const BlockFormat *format = nullptr;
    for (const auto &candidate : kFormats) {
        if (formatName == candidate.name) format = &candidate;
    }
    if (!format) return CommandError("formatNotSupported");
    if (OptionalString(payload, "secondEncKey") || OptionalString(payload, "xorData")) {
        return Fail("unsupportedData", "no second encryption");
    }
    if (auto method = OptionalString(payload, "cryptoMethod"); method && *method != "ecb") {
        return CommandError("cryptoMethodNotSupported");
    }
    // The pad fills an IBM 3624 block with F digits; the other formats fix their own fill.
    if (const auto padding = OptionalInteger(payload, "padding", 0, 15);
        padding && *padding != kIbm3624Fill && format->code == QX_EPP_PIN_IBM3624) {
        return Fail("unsupportedData", "the pad fills IBM 3624 blocks with F only");
    }
    std::string account;
    struct WipedOnReturn {
        std::string &text;
        ~WipedOnReturn() { Wipe(text); }
    } wipeAccount{account};
    if (format->needsAccount) {
        const auto customerData = OptionalString(payload, "customerData");
        if (!customerData || customerData->empty()) throw BadPayload("customerData is needed for " + formatName);
        account = AccountDigits(*customerData);
    }
    KeyEntry key;
    if (Outcome found = FindKey(RequiredString(payload, "key"), {"P0"}, key); found.code != "success") return found;
    // Only now, after every check of the request: the answer must not tell
    // another connection whether the pad holds a PIN.
    if (!context.mayReadPin()) return NoPin();

    short result = QX_EPP_SetDesPara(QX_EPP_PARA_PIN_FORMAT, format->code);
    if (result == 0 && format->needsAccount) result = QX_EPP_PinLoadCardNo(account.c_str());
    if (result == 0) result = SelectKey(key);
    char block[32] = {};
    if (result == 0) result = QX_EPP_PinReadPin(KindOf(key), block);
    if (result != 0) return OutcomeOf(result, "QX_EPP_PinReadPin");
    Outcome outcome;
    outcome.payload = Json{{"pinBlock", EncodeBase64(FromHex(block))}};
    outcome.pinEffect = PinEffect::Dropped;
    OPENSSL_cleanse(block, sizeof block);
    return outcome;
}

}  // namespace xfs4iot
