// SPDX-License-Identifier: Apache-2.0
#include "qxsim/card_slots.h"

#include "des_ops.h"
#include "qxsim/hex.h"
#include "wire/apdu_codes.h"

#include <algorithm>
#include <stdexcept>

namespace qxsim {
namespace {

// A read asking for more than this gets 6700 rather than a shortened answer.
constexpr std::uint8_t kMaxReadBinary = 252;

// Checks a configured key before any card exists: text that is not hex for exactly 16 bytes
// throws, so the constructor fails with a message carrying the caller's label. The parsed buffer
// is moved, not copied, into the wiping holder.
SecretBytes SamKey(std::string_view hexText, const char *what) {
    auto bytes = hex::Parse(hexText);
    if (!bytes || bytes->size() != 16) throw std::invalid_argument(std::string(what) + " is not 32 hex digits");
    return SecretBytes(std::move(*bytes));
}

// The response: data, then the status word.
Reply Sw(std::uint16_t word, Bytes data = {}) {
    // High byte first, so 0x6A82 ends the response as 6A 82. A card's own error still travels in
    // an Ok reply; Refuse is kept for requests the pad itself turns down.
    data.push_back(static_cast<std::uint8_t>(word >> 8));
    data.push_back(static_cast<std::uint8_t>(word));
    return Ok(std::move(data));
}

Bytes AnswerToReset(bool sam) {
    // 3B 68 00 00, then eight historical bytes naming the card.
    const char *name = sam ? "QXSAM001" : "QXICC001";
    // The low digit of 68 announces eight historical bytes, so both names must stay eight
    // characters long; the copy below leaves out the terminating zero.
    Bytes atr{0x3B, 0x68, 0x00, 0x00};
    atr.insert(atr.end(), name, name + 8);
    return atr;
}

}  // namespace

// Both keys are parsed in the initialiser list, so a bad one throws before any slot is filled.
// Slot 1 starts empty and waits for insert, while every slot from 2 up holds a card from the
// start.
CardSlots::CardSlots(std::string_view samHostKeyHex, std::string_view samCardKekHex)
    : samHostKey_(SamKey(samHostKeyHex, "the SAM host key")), samCardKek_(SamKey(samCardKekHex, "the SAM's key")) {
    types_.fill(0x88);  // a CPU card
    for (int slot = 2; slot <= kSlotCount; ++slot) insert(slot);
}

void CardSlots::insert(int slot) {
    if (slot < 1 || slot > kSlotCount) return;
    // Only slot 1 gets false here. Inserting over a card replaces it with a new one, so nothing of
    // the old card's session carries over.
    cards_[slot - 1].emplace(slot != 1);
}

void CardSlots::remove(int slot) {
    if (slot < 1 || slot > kSlotCount) return;
    cards_[slot - 1].reset();
}

void CardSlots::powerDownAll() {
    // The arrow reaches the card's own reset, so the card stays in its slot; calling reset on the
    // optional itself, as remove does, would take it out.
    for (auto &card : cards_)
        if (card) card->reset();
}

bool CardSlots::present(int slot) const { return slot >= 1 && slot <= kSlotCount && cards_[slot - 1].has_value(); }

bool CardSlots::powered(int slot) const { return present(slot) && cards_[slot - 1]->powered; }

CardSlots::Card *CardSlots::currentCard() {
    auto &card = cards_[current_ - 1];
    return card ? &*card : nullptr;
}

Reply CardSlots::powerOn() {
    Card *card = currentCard();
    if (!card) return Refuse(status::kNoCard);
    // Resetting first makes a second power-on a fresh session; the powered flag must be set after
    // it.
    card->reset();
    card->powered = true;
    return Ok(AnswerToReset(card->sam));
}

Reply CardSlots::powerOff() {
    // An empty slot is no error here, unlike in powerOn.
    if (Card *card = currentCard()) card->reset();
    return Ok();
}

Reply CardSlots::setSlotType(ByteView p) {
    if (p.size() != 2 || p[0] < 1 || p[0] > kSlotCount) return Refuse();
    types_[p[0] - 1] = p[1];
    // Setting a type also selects the slot: powerOn, powerOff and apdu act on this slot from now
    // on.
    current_ = p[0];
    return Ok();
}

Reply CardSlots::readSlotType(ByteView p) {
    if (p.size() != 1 || p[0] > kSlotCount) return Refuse();
    // Slot number 0 asks for the current slot; the reply names the slot actually read.
    const int slot = p[0] ? p[0] : current_;
    return Ok({static_cast<std::uint8_t>(slot), types_[slot - 1]});
}

// Runs one card command on the current slot. The checks go from the slot inward: card present,
// powered, header complete, class, lengths, and only then the instruction, so the first one that
// fails decides the status word.
Reply CardSlots::apdu(ByteView p, std::mt19937 &random) {
    if (p.empty()) return Refuse();
    Card *card = currentCard();
    if (!card) return Sw(0x6F00);
    if (!card->powered) return Sw(0x6985);
    if (p.size() < 4) return Sw(0x6700);
    const std::uint8_t cla = p[0], ins = p[1], p1 = p[2], p2 = p[3];
    if (cla != qx::apdu::kClass) return Sw(0x6E00);
    // Command data: Lc then Lc bytes; a lone fifth byte is Le.
    const std::size_t lc = p.size() > 5 ? p[4] : 0;
    // The length must be the header, Lc and its data, with or without a final Le. With Lc 2, a
    // command of 7 or 8 bytes passes and one of 9 gets 6700.
    if (p.size() > 5 && p.size() != 5 + lc && p.size() != 6 + lc) return Sw(0x6700);
    const ByteView data = p.size() > 5 ? p.subspan(5, lc) : ByteView{};

    switch (ins) {
    case qx::apdu::kSelect:  // the master file only
        if (p1 != 0x00 || p2 != 0x00) return Sw(0x6B00);
        if (data.size() != 2) return Sw(0x6700);
        if (data[0] != 0x3F || data[1] != 0x00) return Sw(0x6A82);
        return Sw(0x9000);
    case qx::apdu::kReadBinary: {  // Le bytes of a file whose byte at offset n is n mod 256, from offset P1 P2
        // As many as one reply frame carries with the status word: 252.
        if (p.size() != 5 || p[4] == 0 || p[4] > kMaxReadBinary) return Sw(0x6700);
        Bytes content(p[4]);
        // The cast keeps the low byte, so the pattern wraps: P1 01, P2 FE and Le 4 start at offset
        // 510 and give FE FF 00 01.
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(p1 * 256 + p2 + i);
        return Sw(0x9000, std::move(content));
    }
    case qx::apdu::kGetChallenge: {
        if (!card->sam) return Sw(0x6D00);
        if (p.size() != 5 || p[4] != 8) return Sw(0x6700);
        Bytes challenge(8);
        for (auto &b : challenge) b = static_cast<std::uint8_t>(random());
        // Kept on the card for the external authentication that must follow. Asking for a new
        // challenge also gives up an authentication already won.
        card->challenge = challenge;
        card->authenticated = false;
        return Sw(0x9000, challenge);
    }
    case qx::apdu::kExternalAuthenticate: {  // the host encrypts the challenge under its key
        if (!card->sam) return Sw(0x6D00);
        if (lc != 8) return Sw(0x6700);
        if (!card->challenge) return Sw(0x6985);
        const Bytes expected = des::EcbEncrypt(samHostKey_, *card->challenge);
        // Compares lengths as well as bytes; both sides are 8 bytes here because lc was checked
        // above.
        const bool good = std::equal(expected.begin(), expected.end(), data.begin(), data.end());
        card->challenge.reset();  // one answer per challenge
        // A wrong answer also clears an earlier success, and the host must fetch a new challenge
        // before it tries again.
        card->authenticated = good;
        return Sw(good ? 0x9000 : 0x6300);
    }
    case qx::apdu::kKeyTransformation:  // decrypt 8 bytes under the card's key-encryption key
        if (!card->sam) return Sw(0x6D00);
        if (p1 != 0x01 || p2 > 0x0F) return Sw(0x6B00);
        if (lc != 8) return Sw(0x6700);
        // Reached only through GetChallenge and then a correct ExternalAuthenticate in the same
        // card session; otherwise the card answers 6982.
        if (!card->authenticated) return Sw(0x6982);
        return Sw(0x9000, des::EcbDecrypt(samCardKek_, data));
    default: return Sw(0x6D00);
    }
}

}  // namespace qxsim
