// SPDX-License-Identifier: Apache-2.0
// The pad as the worker drives it: the one object that calls the pad's
// library. It turns the library's results into what a client is answered, and
// remembers when one of them says the line itself may be gone. It belongs to
// the worker's thread; only the commands that wait in the queue are given it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pad/device_state.h"
#include "pad/key_table.h"
#include "pad/keypad.h"
#include "protocol/command.h"

namespace xfs4iot {

// How long the pad may stay silent, idle or during an entry, before it is
// asked for its version to show that it is still there.
constexpr std::chrono::milliseconds kLineProbe{2000};

struct PadLine {
    int port = 3;
    int baud = 9600;
};

enum class KeypadMode { Closed, Pin, Plain };

enum class PinFormat { Iso0, Iso1, Iso3, Ibm3624 };

// How a key reaches its slot: a master in clear or under the value it
// replaces, a working key under its master. `lengthBytes` is the length of
// the key that the pad decrypts with, or of the key itself in clear.
struct KeyLoad {
    KeySlot slot;
    int lengthBytes = 16;
    bool clear = false;
};

// What the library answered to one call: done, or why not. Pad::outcome
// says it in a client's words.
class PadResult {
public:
    PadResult() = default;  // done
    bool ok() const;
    // The request may have reached the pad unanswered: it may have acted.
    bool mayHaveActed() const;
    bool portMissing() const;  // the pad's port could not be opened
    bool noValue() const;      // the slot holds no key
    bool noCard() const;       // no card in the reader

private:
    friend class Pad;
    explicit PadResult(short code) : code_(code) {}
    short code_ = 0;
};

// One look at the keypad: no answer in the time looked, an answer without a
// key, a key's report, or a line that failed.
struct KeyLook {
    enum Kind { Silent, Heard, Key, Failed } kind = Silent;
    int report = 0;
};

// When the keypad was last busy with a PIN its customer may not have finished:
// an entry ended without its terminator, or a key was pressed since. Quiet
// again once the keypad has been left alone for the guard time.
class KeypadGuard {
public:
    void arm() { armedAt_ = std::chrono::steady_clock::now(); }
    void disarm() { armedAt_.reset(); }
    bool quiet(std::chrono::milliseconds guard) const {
        return !armedAt_ || std::chrono::steady_clock::now() - *armedAt_ >= guard;
    }

private:
    std::optional<std::chrono::steady_clock::time_point> armedAt_;
};

class Pad {
public:
    explicit Pad(PadLine line);
    Pad(const Pad &) = delete;
    Pad &operator=(const Pad &) = delete;

    const PadLine &line() const { return line_; }
    // The library's own version (read once; it asks no pad).
    const std::string &libraryVersion() const { return libraryVersion_; }

    // --- The line ---
    // While a call waits, `idle` runs between slices of the wait and `frame`
    // at each line of the wire trace (valid during the call only: keys and
    // card numbers in it are masked, yet it is not to be kept). Until unwatch.
    void watch(std::function<void()> idle, std::function<void(std::string_view)> frame);
    void unwatch();
    // `started` runs each time the pad's keypad starts taking a PIN.
    void watchEntryStarts(std::function<void()> started) { entryStarted_ = std::move(started); }
    // Opens the port and asks the pad who it is; leaves the port closed when it does not answer.
    PadResult connect(PadIdentity &identity);
    void close();
    // Whether the pad answers a request for its version.
    bool answers();
    // The pad has stopped answering: its port is closed at once, so that what
    // is left of the command fails fast instead of waiting for replies, and the
    // worker finds the pad gone and opens the port again later.
    void lineLost();
    // True after a result that says the line itself may be gone; the worker
    // then checks the pad and clears it.
    bool lineSuspect() const { return lineSuspect_; }
    void clearLineSuspect() { lineSuspect_ = false; }

    // The outcome for a result other than done, naming the call that failed.
    Outcome outcome(PadResult result, const char *call);
    // The last status since asked that means a fault of the device itself, in
    // words; the worker reports it.
    std::optional<std::string> takeDeviceFault() { return std::exchange(deviceFault_, std::nullopt); }

    // --- The pad as a whole ---
    // The settings the service relies on, set after each opening and reset of
    // the pad: every key download answers its check value.
    PadResult restoreSettings();
    // A physical reset; with `clearKeys` every key goes too.
    PadResult reset(bool clearKeys);

    // --- The keypad ---
    KeypadGuard &keypadGuard() { return keypadGuard_; }
    PadResult setKeypad(KeypadMode mode);
    // Blocks or unblocks the key with this plain-text code.
    PadResult switchKey(int code, bool blocked);
    // Opens the keypad for a PIN of at most `maxLength` digits that the pad
    // ends itself after `seconds`.
    PadResult startPinEntry(int maxLength, int seconds);
    KeyLook lookForKey(int sliceMs);
    // Closes the keypad and leaves no digit in the pad, however the entry ended
    // or whoever entered them. False when the pad did not do as told.
    bool dropEntry();
    // The block of the PIN the pad holds, as hex, under `key`.
    PadResult readPinBlock(PinFormat format, const std::string &account, const KeyEntry &key, std::string &block);

    // --- Keys and data ---
    // Eight zero bytes encrypted under the key, as hex: its check value.
    PadResult checkBlock(const KeyEntry &key, std::string &block);
    PadResult loadKey(const KeyLoad &load, const std::string &keyHex);
    // Replaces what the key's slot holds with a random value, so a key that
    // must not be used can no longer be; `masterBytes` is its master's length.
    PadResult overwrite(const KeyEntry &key, int masterBytes);
    // Hex data encrypted or decrypted under the key, ECB or CBC from a zero block.
    PadResult crypt(const KeyEntry &key, bool encrypt, bool cbc, const std::string &hex, std::string &out);
    // The MAC the key's usage calls for over hex data, as hex.
    PadResult mac(const KeyEntry &key, const std::string &hex, std::string &out);

    // --- Chip cards, in the IC slot given ---
    PadResult chipPowerOn(int icSlot, std::string &answerHex);
    PadResult chipPowerOff(int icSlot);
    PadResult chipExchange(int icSlot, const std::string &apduHex, std::string &responseHex);

private:
    PadResult selectKey(const KeyEntry &key);
    PadResult selectSlot(int icSlot);

    PadLine line_;
    std::string libraryVersion_;
    bool lineSuspect_ = false;
    std::optional<std::string> deviceFault_;
    KeypadGuard keypadGuard_;
    std::function<void()> idle_, entryStarted_;
    std::function<void(std::string_view)> frame_;
};

// Blocks the pad's keys that are not active for as long as it lives, and unblocks them after.
class KeyBlock {
public:
    KeyBlock(Pad &pad, const ActiveKeys &active, bool pinEntry);
    ~KeyBlock();
    KeyBlock(const KeyBlock &) = delete;
    KeyBlock &operator=(const KeyBlock &) = delete;
    // Whether every key was switched as it should be; the pad's answer when not.
    const PadResult &result() const { return result_; }

private:
    Pad &pad_;
    std::vector<int> blocked_;
    PadResult result_;
};

// The one answer to a GetPinBlock that finds no PIN to read, whoever asks and
// whether or not the pad holds another connection's PIN.
Outcome NoPin();

}  // namespace xfs4iot
