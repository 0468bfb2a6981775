// SPDX-License-Identifier: Apache-2.0
// The keypad: its key-code table and blocked keys, its mode, the key reports
// waiting for the line, and the PIN entry state machine. The clear PIN lives
// only in the entry, in wiping memory, and leaves it only as a PIN block.
#pragma once

#include "qxsim/des_parameters.h"
#include "qxsim/key_store.h"
#include "qxsim/pad_types.h"
#include "qxsim/secret_bytes.h"

#include <array>
#include <optional>
#include <random>
#include <string>

namespace qxsim {

// One PIN entry: started by the host, fed by the keys, ended by Confirm,
// Cancel, its time-out or the host. Its digits stay after it ends, for the
// one block the host may read, until they are wiped.
class PinEntry {
public:
    void start(int length, int startFormat, TimePoint deadline);
    // What the pad reports for the key, if anything: '*' for a digit, the code
    // of Confirm, Correct and Cancel.
    std::optional<std::uint8_t> press(Key key);
    void stopTakingKeys() { running_ = false; }
    // The digits are overwritten and the entry is over: Cancel, time-out, a new entry, a block read.
    void wipe();
    void tick(TimePoint now);

    bool running() const { return running_; }
    bool hasPin() const { return digits_.size() >= 4; }
    int digitCount() const { return static_cast<int>(digits_.size()); }
    std::string_view digits() const { return digits_.text(); }
    int startFormat() const { return startFormat_; }  // the PIN mode given at the start, 0 for none
    std::optional<TimePoint> deadline() const;

private:
    bool running_ = false;
    SecretBytes digits_;  // the characters '0'-'9'
    int length_ = 0;      // at most this many digits are kept
    int startFormat_ = 0;
    TimePoint deadline_{};
};

class Keypad {
public:
    Keypad();

    Reply startPinEntry(ByteView p, TimePoint now);  // 0x35
    Reply setMode(ByteView p);                       // 0x45: a mode, or a key switch (code + 0x80)
    Reply loadCardNumber(ByteView p);                // 0x34: the 12 account digits of formats 0 and 3
    // 0x42: the PIN block of the last entry, encrypted under the key store's operation key.
    Reply readPinBlock(const DesParameters &params, const KeyStore &keys, const Bytes &terminal,
                       std::mt19937 &random);
    // Binary frame 0x1C: the access code, then 24 new key codes.
    Reply writeKeyCodes(ByteView body, const Bytes &accessCode);

    void press(Key key);
    void tick(TimePoint now) { entry_.tick(now); }
    // Initialisation: the entry wiped, the keypad closed, no reports or card number left.
    void reset();

    Bytes takeReports();
    int mode() const { return mode_; }
    const PinEntry &entry() const { return entry_; }
    bool blocked(Key key) const { return blocked_[static_cast<int>(key)]; }
    std::uint8_t code(Key key) const { return codes_[static_cast<int>(key)]; }

    using Codes = std::array<std::uint8_t, kKeyCount>;
    using Blocked = std::array<bool, kKeyCount>;
    const Codes &codes() const { return codes_; }
    const Blocked &blockedKeys() const { return blocked_; }
    void restore(const Codes &codes, const Blocked &blocked);

private:
    int mode_ = kKeypadClosed;
    Codes codes_{};
    Blocked blocked_{};
    Bytes reports_;
    std::optional<std::string> cardNumber_;  // 12 digits
    PinEntry entry_;
};

}  // namespace qxsim
