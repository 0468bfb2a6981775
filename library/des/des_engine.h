// SPDX-License-Identifier: Apache-2.0
// The library's own DES and triple DES, and the hex-text conversions that feed
// it. Nothing here talks to the pad or writes a log line, and nothing keeps
// mutable state between calls: every call works on its own locals, so any
// number of threads may use it at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

// A 64-bit DES block or key. Bit 1 of the standard (the first bit of the
// first byte) is the most significant bit.
using DesBlock = std::uint64_t;

// The round keys of one single-length DES key, derived once and usable for
// any number of blocks. Parity bits of the key are ignored.
class DesKey {
public:
    explicit DesKey(DesBlock key);
    DesKey(const DesKey &) = default;
    DesKey &operator=(const DesKey &) = default;
    // The round keys are key material: wiped when the key goes.
    ~DesKey();

    DesBlock Encrypt(DesBlock block) const;
    DesBlock Decrypt(DesBlock block) const;

    // Runs the 16 rounds on halves that already went through the initial
    // permutation and leaves them exchanged, ready for the final permutation
    // or for the next key of a triple-DES sequence.
    void EncryptHalves(std::uint32_t &left, std::uint32_t &right) const;
    void DecryptHalves(std::uint32_t &left, std::uint32_t &right) const;

private:
    // Round key i holds its eight 6-bit groups in the low 6 bits of its
    // bytes, in the order the round function meets them.
    std::array<std::uint64_t, 16> rounds_;
};

// A key as the pad and its host use it: 8 bytes single DES; 16 bytes
// triple DES E(K1) D(K2) E(K1); 24 bytes E(K1) D(K2) E(K3).
class DesEdeKey {
public:
    // 16, 32 or 48 digits of key text; any other length gives no key.
    // Characters are read by the DesEngine::CompressAsc rule (either case).
    static std::optional<DesEdeKey> FromHex(std::string_view keyHex);

    DesBlock Encrypt(DesBlock block) const;
    DesBlock Decrypt(DesBlock block) const;

private:
    DesEdeKey(DesKey k1, DesKey k2, DesKey k3, bool single);

    DesKey k1_, k2_, k3_;
    bool single_;
};

// ECB over one to three blocks, as QX_EPP_Des and QX_EPP_Undes compute it:
// data of 16, 32 or 48 digits under a key of 16, 32 or 48 digits, either
// case in, upper case out, as long as the data. Empty when either length is
// unsupported.
std::string DesEcbHex(std::string_view dataHex, std::string_view keyHex, bool encrypt);

// Hex text and bytes, and one DES block operation on hex text.
class DesEngine {
public:
    // The largest byte count the conversions take (300 digits).
    static constexpr int kMaxBytes = 150;

    // The 4-bit value a character stands for. Every character has one:
    // 0-9, A-F and a-f as usual, others by the digit rule below (':' is 0xA,
    // 'G' is 0).
    static std::uint8_t NibbleOf(char c);

    // Writes n bytes then a 0 byte into `bytes` (n + 1 bytes). The text is
    // fitted to 2n characters first: shorter text gets '0's on the left,
    // longer text is cut after 2n characters. Nothing is written unless
    // 0 <= n <= kMaxBytes.
    static void CompressAsc(std::uint8_t *bytes, std::string_view hexText, int n);

    // Writes 2n upper-case digits and a NUL into `hexText` (2n + 1 chars).
    // Nothing is written unless 0 <= n <= kMaxBytes.
    static void SplitBcd(char *hexText, const std::uint8_t *bytes, int n);

    // One DES block under a single-length key, both fitted to 16 digits as
    // CompressAsc fits them. Returns the result text (16 upper-case digits),
    // which stays valid until the next block operation on this engine.
    const char *EncryptBlock(std::string_view dataHex, std::string_view keyHex);
    const char *DecryptBlock(std::string_view dataHex, std::string_view keyHex);

    const char *ResultText() const { return resultText_.data(); }

private:
    const char *Finish(DesBlock result);

    std::array<char, 17> resultText_{};
};

// The 16 digits of a block as CompressAsc reads them (fitted to 16 digits).
DesBlock DesBlockFromHex(std::string_view hexText);

// The block as 16 upper-case hex digits.
std::string DesBlockToHex(DesBlock block);

}  // namespace qx
