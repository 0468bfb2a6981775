// SPDX-License-Identifier: Apache-2.0
// The IC card slots: slot 1 takes a customer's card, slots 2-4 hold SAM cards.
// Each card answers power-up with its answer to reset and serves a few APDUs;
// a SAM also hands out challenges, checks the host's answer with the host key
// and, once satisfied, decrypts a key under its own key-encryption key. Both
// keys live in wiping memory.
#pragma once

#include "qxsim/pad_types.h"
#include "qxsim/secret_bytes.h"

#include <array>
#include <optional>
#include <random>
#include <string_view>

namespace qxsim {

class CardSlots {
public:
    // Two-key triple DES keys as hex text; throws std::invalid_argument for anything else.
    CardSlots(std::string_view samHostKeyHex, std::string_view samCardKekHex);

    Reply powerOn();                                // 0x49: the current slot's card
    Reply powerOff();                               // 0x5B
    Reply setSlotType(ByteView p);                  // 0x59: also makes the slot current
    Reply readSlotType(ByteView p);                 // 0x5A
    Reply apdu(ByteView p, std::mt19937 &random);   // 0x48: to the current slot's card

    void insert(int slot);  // a fresh card; slots outside 1-4 are ignored
    void remove(int slot);
    void powerDownAll();    // initialisation
    bool present(int slot) const;
    bool powered(int slot) const;
    int current() const { return current_; }

    using Types = std::array<std::uint8_t, kSlotCount>;
    const Types &types() const { return types_; }
    void restoreTypes(const Types &types) { types_ = types; }

private:
    struct Card {
        explicit Card(bool isSam) : sam(isSam) {}
        bool sam;
        bool powered = false;
        std::optional<Bytes> challenge;
        bool authenticated = false;
        void reset() {  // power-down forgets the challenge and the authentication
            powered = false;
            challenge.reset();
            authenticated = false;
        }
    };
    Card *currentCard();

    std::array<std::optional<Card>, kSlotCount> cards_;
    Types types_{};
    int current_ = 1;
    SecretBytes samHostKey_;
    SecretBytes samCardKek_;
};

}  // namespace qxsim
