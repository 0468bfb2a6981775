// SPDX-License-Identifier: Apache-2.0
// The pad's state and behaviour, with no I/O: commands in, replies out, key
// presses and card movements from the front panel, key reports queued for the
// line. Split as a card's operating system is: a thin dispatcher hands each
// command through one table to the part that owns it (the key store, the
// keypad with its PIN entry, the card slots with the SAM), and the saved state
// gathers what survives a power-off. Not thread-safe by itself; the server and
// the harness hold one mutex.
#pragma once

#include "qxsim/card_slots.h"
#include "qxsim/des_parameters.h"
#include "qxsim/key_store.h"
#include "qxsim/keypad.h"
#include "qxsim/pad_types.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>

namespace qxsim {

struct SavedState;

struct Defaults {
    static constexpr const char *kSamHostKey = "404142434445464748494A4B4C4D4E4F";
    static constexpr const char *kSamCardKek = "0123456789ABCDEFFEDCBA9876543210";
    static constexpr std::array<std::uint8_t, 4> kKeyCodeAccess{0x51, 0x58, 0x4B, 0x43};
    static constexpr std::array<std::uint8_t, 3> kSerialAccess{0x51, 0x58, 0x4E};
};

struct ModelOptions {
    unsigned seed = 1;
    std::string samHostKeyHex = Defaults::kSamHostKey;  // the key a SAM checks EXTERNAL AUTHENTICATE with
    std::string samCardKekHex = Defaults::kSamCardKek;  // the SAM's own key-encryption key
    Bytes keyCodeAccess{Defaults::kKeyCodeAccess.begin(), Defaults::kKeyCodeAccess.end()};
    Bytes serialAccess{Defaults::kSerialAccess.begin(), Defaults::kSerialAccess.end()};
};

class PadModel {
public:
    using Clock = std::function<TimePoint()>;

    // Throws std::invalid_argument when a SAM key in the options is not 32 hex digits.
    explicit PadModel(ModelOptions options = {}, Clock clock = &std::chrono::steady_clock::now);
    PadModel(const PadModel &) = delete;
    PadModel &operator=(const PadModel &) = delete;

    Reply execute(const Command &command);

    // Front panel.
    void pressKey(Key key);
    bool pressKey(char key);  // false for a character that is no key
    void insertCard(int slot) { cards_.insert(slot); }
    void removeCard(int slot) { cards_.remove(slot); }

    // Key report bytes waiting for the line, oldest first; taking them empties the queue.
    Bytes takeKeyReports() { return keypad_.takeReports(); }

    // Ends a PIN entry whose time-out has passed; the server calls it between commands.
    void tick() { keypad_.tick(clock_()); }
    // The model's time: whoever serves the model paces and schedules by it.
    TimePoint now() const { return clock_(); }
    // When the running entry times out, if one runs.
    std::optional<TimePoint> pinDeadline() const { return keypad_.entry().deadline(); }

    int keypadMode() const { return keypad_.mode(); }
    bool pinEntryRunning() const { return keypad_.entry().running(); }
    int pinDigitsEntered() const { return keypad_.entry().digitCount(); }
    int currentSlot() const { return cards_.current(); }
    bool cardPresent(int slot) const { return cards_.present(slot); }
    bool cardPowered(int slot) const { return cards_.powered(slot); }
    bool keyBlocked(Key key) const { return keypad_.blocked(key); }
    std::uint8_t keyCode(Key key) const { return keypad_.code(key); }

    // Direct key access for tests and set-up scripts. Lengths 8, 16 or 24.
    void setMasterKey(int master, ByteView key) { keys_.setMasterKey(master, key); }
    void setWorkingKey(int master, int working, ByteView key) { keys_.setWorkingKey(master, working, key); }
    std::optional<Bytes> masterKey(int master) const;
    std::optional<Bytes> workingKey(int master, int working) const;
    Bytes terminalNumber() const { return terminal_; }
    Bytes serialNumber() const { return serial_; }

    // Non-volatile memory as text (hex fields, one per line) and back; a damaged text changes nothing.
    std::string saveState() const;
    bool loadState(const std::string &text);

private:
    struct CommandEntry;
    static const CommandEntry kCommands[];

    Reply version() const;
    Reply initialise(ByteView p);
    Reply terminalNumberCommand(ByteView p);
    Reply writeSerial(ByteView body);
    SavedState snapshot() const;

    ModelOptions options_;
    Clock clock_;
    std::mt19937 random_;  // the SAM's challenges and the fill digits of PIN blocks, in order of use

    DesParameters params_;
    KeyStore keys_;
    Keypad keypad_;
    CardSlots cards_;
    Bytes terminal_ = Bytes(8, 0);
    Bytes serial_{0x26, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    std::uint8_t serialMode_ = 0;
};

}  // namespace qxsim
