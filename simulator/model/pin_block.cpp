// SPDX-License-Identifier: Apache-2.0
#include "qxsim/pin_block.h"

namespace qxsim {
namespace {

// Sixteen nibbles packed into eight bytes.
SecretBytes Pack(ByteView nibbles) {
    SecretBytes out(Bytes(8));
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(nibbles[2 * i] << 4 | nibbles[2 * i + 1]);
    return out;
}

// Control nibble, length nibble, the digits, then the fill that `fill` supplies.
template <typename Fill>
SecretBytes PinField(int control, std::string_view pin, Fill fill) {
    SecretBytes n(Bytes(16));
    n[0] = static_cast<std::uint8_t>(control);
    n[1] = static_cast<std::uint8_t>(pin.size());
    for (std::size_t i = 0; i < 14; ++i)
        n[2 + i] = i < pin.size() ? static_cast<std::uint8_t>(pin[i] - '0') : fill();
    return n;
}

// Four zero nibbles, then the 12 account digits.
SecretBytes AccountField(const std::string &account) {
    SecretBytes n(Bytes(16));
    for (int i = 0; i < 12; ++i) n[4 + i] = static_cast<std::uint8_t>(account[i] - '0');
    return Pack(n);
}

SecretBytes Xor(SecretBytes a, ByteView b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] ^= b[i];
    return a;
}

}  // namespace

// The formats are DES parameter 4's codes.
std::uint8_t PinFormatOfStartMode(int mode) {
    switch (mode) {
    case 1: return QX_EPP_PIN_ISO0;
    case 2: return QX_EPP_PIN_ASCII;
    case 3: return QX_EPP_PIN_IBM3624;
    default: return 0xFF;
    }
}

PinBlockResult BuildPinBlock(std::uint8_t format, const PinBlockInput &in) {
    const std::string_view pin = in.pin;
    if (pin.size() < 4 || pin.size() > 12) return {{}, status::kNoPin};
    auto fixedF = [] { return std::uint8_t{0xF}; };
    auto anyNibble = [&] { return static_cast<std::uint8_t>(in.random() & 0xF); };
    auto letterNibble = [&] { return static_cast<std::uint8_t>(0xA + in.random() % 6); };
    const bool needsAccount = format == QX_EPP_PIN_ISO0 || format == QX_EPP_PIN_ISO3;
    if (needsAccount && !in.account) return {{}, status::kNoCardNumber};

    switch (format) {
    case QX_EPP_PIN_ISO0: return {Xor(Pack(PinField(0, pin, fixedF)), AccountField(*in.account))};
    case QX_EPP_PIN_ISO1: return {Pack(PinField(1, pin, anyNibble))};
    case QX_EPP_PIN_ISO2: return {Pack(PinField(2, pin, fixedF))};
    case QX_EPP_PIN_ISO3: return {Xor(Pack(PinField(3, pin, letterNibble)), AccountField(*in.account))};
    case QX_EPP_PIN_ASCII: {
        // The digits' character codes, then FF bytes; a block holds eight digits at most.
        if (pin.size() > 8) return {{}, status::kRefused};
        SecretBytes block(Bytes(8, 0xFF));
        for (std::size_t i = 0; i < pin.size(); ++i) block[i] = static_cast<std::uint8_t>(pin[i]);
        return {std::move(block)};
    }
    case QX_EPP_PIN_IBM3624: {
        // The digits left-aligned, filled with F nibbles.
        SecretBytes n(Bytes(16, 0xF));
        for (std::size_t i = 0; i < pin.size(); ++i) n[i] = static_cast<std::uint8_t>(pin[i] - '0');
        return {Pack(n)};
    }
    case QX_EPP_PIN_NCR:
        // The format-0 PIN field bound to the terminal number instead of the account.
        return {Xor(Pack(PinField(0, pin, fixedF)), in.terminal)};
    default: return {{}, status::kRefused};
    }
}

}  // namespace qxsim
