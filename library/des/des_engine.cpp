// SPDX-License-Identifier: Apache-2.0
#include "des/des_engine.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "base/secret_text.h"

namespace qx {
namespace {

// ---- The tables of FIPS 46-3, as 1-based bit numbers ----------------------

constexpr std::uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// The inverse of the initial permutation: output bit 1 comes from bit 40, and entry 40 of the
// initial table is 1. The triple-DES chaining below relies on this pairing.
constexpr std::uint8_t kFinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// The cipher never applies this table at run time. It is what ExpansionMatchesLanes compares the
// rotations in RoundFunction against.
constexpr std::uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

// MakeSpBoxes folds this into the S-box entries, so no separate permutation step runs in a round.
constexpr std::uint8_t kRoundPermutation[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// The first 28 entries select C and the last 28 select D. Bits 8, 16, ... 64 of the key do not
// appear, so two keys that differ only in those parity bits give the same round keys.
constexpr std::uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Entries count from the top of the 56-bit value C||D: 1 to 28 lie in C and 29 to 56 in D. Each
// run of six entries makes the key group of one S-box.
constexpr std::uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Rotations are cumulative from round to round. They add up to 28, a full turn of each half.
constexpr int kLeftShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box row by row: row = b1 b6, column = b2 b3 b4 b5.
constexpr std::uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,
     0,  15, 7,  4,  14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3,  8,
     4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5,  0,
     15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0,  1,  10, 6,  9,  11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,  9,  3,  2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3,  4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15,
     13, 8,  11, 5,  6,  15, 0,  3,  4,  7,  2,  12, 1,  10, 14, 9,
     10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14, 5,  2,  8,  4,
     3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9,  8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3,  0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7,  12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,
     13, 0,  11, 7,  4,  9,  1,  10, 14, 3,  5,  12, 2,  15, 8,  6,
     1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,  0,  5,  9,  2,
     6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8,  10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// ---- Tables derived from them at compile time ------------------------------

// Output bit i (1-based from the most significant of `outWidth` bits) is
// input bit table[i - 1] (1-based from the most significant of `inWidth`).
constexpr std::uint64_t Select(std::uint64_t in, int inWidth, const std::uint8_t *table,
                               int outWidth) {
    std::uint64_t out = 0;
    for (int i = 0; i < outWidth; ++i) {
        // The tables are 1-based from the top, so entry t sits at shift inWidth - t: entry 40 of a
        // 64-bit input is read at shift 24. An entry larger than inWidth would make the shift
        // negative.
        const std::uint64_t bit = (in >> (inWidth - table[i])) & 1U;
        out |= bit << (outWidth - 1 - i);
    }
    return out;
}

// A bit selection is linear, so it can be applied group by group: entry
// [g][v] is the output for an input holding v in group g (group 0 the most
// significant) and zeros elsewhere.
template <int Groups, int GroupBits>
struct GroupedSelection {
    // Indexed by group, then by the value of that group. The 16 by 4 form takes 64-bit inputs with
    // 16 entries per group, the 8 by 7 form takes 56-bit inputs with 128.
    std::uint64_t entry[Groups][1 << GroupBits];

    constexpr std::uint64_t operator()(std::uint64_t in) const {
        std::uint64_t out = 0;
        for (int g = 0; g < Groups; ++g) {
            const int shift = (Groups - 1 - g) * GroupBits;
            // OR is enough to combine the groups: each output bit copies a single input bit, so
            // only the group holding that bit can set it.
            out |= entry[g][(in >> shift) & ((1U << GroupBits) - 1)];
        }
        return out;
    }
};

// Groups * GroupBits must equal the input width of the map, as in 16 * 4 = 64 and 8 * 7 = 56. The
// map must be a pure movement of bits, because entries are computed one group at a time and ORed
// together later.
template <int Groups, int GroupBits, typename Map>
constexpr GroupedSelection<Groups, GroupBits> MakeGrouped(Map map) {
    GroupedSelection<Groups, GroupBits> table{};
    for (int g = 0; g < Groups; ++g) {
        const int shift = (Groups - 1 - g) * GroupBits;
        for (std::uint64_t v = 0; v < (1U << GroupBits); ++v) table.entry[g][v] = map(v << shift);
    }
    return table;
}

constexpr auto kInitialTable = MakeGrouped<16, 4>(
    [](std::uint64_t in) { return Select(in, 64, kInitialPermutation, 64); });
constexpr auto kFinalTable = MakeGrouped<16, 4>(
    [](std::uint64_t in) { return Select(in, 64, kFinalPermutation, 64); });
// The result is 56 bits wide, right-aligned: C in bits 55 to 28 and D in bits 27 to 0. The DesKey
// constructor splits it on that basis.
constexpr auto kChoice1Table = MakeGrouped<16, 4>(
    [](std::uint64_t in) { return Select(in, 64, kPermutedChoice1, 56); });

// E gives S-box j the bits 4j .. 4j+5 of R (1-based, wrapping round). After
// a right rotation of R by 3 the groups of boxes 7, 5, 3, 1 (1-based) sit in
// the low 6 bits of bytes 0..3; after a rotation by 7, those of boxes 6, 4, 2, 8.
// kBoxOfLane[lane] is the 0-based box whose group a byte lane carries, lanes
// 0..3 from the first rotation and 4..7 from the second.
constexpr int kRotationA = 3;
constexpr int kRotationB = 7;
constexpr int kBoxOfLane[8] = {6, 4, 2, 0, 5, 3, 1, 7};

// Proves at compile time that the rotations and kBoxOfLane reproduce E, so changing either
// rotation or the lane order without the other stops the build.
constexpr bool ExpansionMatchesLanes() {
    for (int lane = 0; lane < 8; ++lane) {
        const int rotation = (lane < 4 ? kRotationA : kRotationB) + 8 * (lane % 4);
        const int box = kBoxOfLane[lane];
        for (int k = 0; k < 6; ++k) {  // k = 0 is b1, the most significant bit of the group
            // Shift of the group's bit k in the unrotated R. In lane 0 the rotation is 3, so k = 0
            // gives shift 8, which is bit 24 in 1-based numbering and equals kExpansion[36], the
            // first entry of box index 6. The modulo covers groups that wrap round: in lane 7, k =
            // 4 gives 36 - 4 = 32, so shift 0 and bit 32.
            const int shiftInR = (5 - k + rotation) % 32;
            if (kExpansion[6 * box + k] != 32 - shiftInR) return false;
        }
    }
    return true;
}
static_assert(ExpansionMatchesLanes(), "E must be a set of 6-bit windows on R");

// PC-2 of C||D, with each 6-bit group of the round key moved into the byte
// lane that meets the same box's group of R.
constexpr std::uint64_t SpreadIntoLanes(std::uint64_t roundKey) {
    std::uint64_t spread = 0;
    for (int lane = 0; lane < 8; ++lane) {
        const int box = kBoxOfLane[lane];
        // Box index 0 has the top six bits of the 48-bit key, at shift 42, and box index 7 the
        // lowest six. Box index 6 is therefore read at shift 6 and lands in lane 0. The two high
        // bits of each byte stay zero.
        spread |= ((roundKey >> (42 - 6 * box)) & 0x3F) << (8 * lane);
    }
    return spread;
}
// Spreading only moves bits, so it can be baked into the table together with PC-2, and a round key
// costs eight lookups.
constexpr auto kChoice2Table = MakeGrouped<8, 7>(
    [](std::uint64_t in) { return SpreadIntoLanes(Select(in, 56, kPermutedChoice2, 48)); });

// S-box j followed by P, indexed by the plain 6-bit group b1..b6.
struct SpBoxes {
    std::uint32_t entry[8][64];
};
constexpr SpBoxes MakeSpBoxes() {
    SpBoxes boxes{};
    for (int j = 0; j < 8; ++j) {
        for (unsigned g = 0; g < 64; ++g) {
            // The outer bits b1 and b6 give the row, the middle four the column. For g = 27
            // (011011) the row is 1 and the column 13, and the first box holds 5 there.
            const unsigned row = ((g >> 4) & 2U) | (g & 1U);
            const unsigned column = (g >> 1) & 0xFU;
            const std::uint64_t nibble = kSBoxes[j][row * 16 + column];
            // The nibble is put where box j delivers its output before P is applied: j = 0 fills
            // bits 31 to 28, j = 7 bits 3 to 0.
            boxes.entry[j][g] = static_cast<std::uint32_t>(
                Select(nibble << (28 - 4 * j), 32, kRoundPermutation, 32));
        }
    }
    return boxes;
}
constexpr SpBoxes kSpBoxes = MakeSpBoxes();

// ---- The cipher ------------------------------------------------------------

inline std::uint32_t RoundFunction(std::uint32_t right, std::uint64_t roundKey) {
    const std::uint32_t a = std::rotr(right, kRotationA) ^ static_cast<std::uint32_t>(roundKey);
    const std::uint32_t b = std::rotr(right, kRotationB) ^ static_cast<std::uint32_t>(roundKey >> 32);
    const auto &sp = kSpBoxes.entry;
    // Each byte of a and b also carries two neighbouring bits of R, which the 0x3F mask drops. The
    // eight results can be ORed because P sends the output bits of different boxes to different
    // positions.
    return sp[kBoxOfLane[0]][a & 0x3F] | sp[kBoxOfLane[1]][(a >> 8) & 0x3F] |
           sp[kBoxOfLane[2]][(a >> 16) & 0x3F] | sp[kBoxOfLane[3]][(a >> 24) & 0x3F] |
           sp[kBoxOfLane[4]][b & 0x3F] | sp[kBoxOfLane[5]][(b >> 8) & 0x3F] |
           sp[kBoxOfLane[6]][(b >> 16) & 0x3F] | sp[kBoxOfLane[7]][(b >> 24) & 0x3F];
}

// The top four bits of half must be clear on entry, or the right shift would bring them into the
// result. With count 1, 0x8000001 becomes 0x0000003: the top bit returns at the bottom and the
// mask removes its shifted copy.
inline std::uint32_t Rotate28(std::uint32_t half, int count) {
    return ((half << count) | (half >> (28 - count))) & 0x0FFFFFFFU;
}

struct Halves {
    std::uint32_t left;
    std::uint32_t right;
};

inline Halves Split(DesBlock block) {
    return {static_cast<std::uint32_t>(block >> 32), static_cast<std::uint32_t>(block)};
}
inline DesBlock Join(Halves h) { return (static_cast<DesBlock>(h.left) << 32) | h.right; }

// The 8-bit value of a character by the conversion rule, unsigned 8-bit
// arithmetic throughout; only its low 4 bits are used.
constexpr std::uint8_t DigitValue(unsigned char c) {
    // The ranges are tested from the top down, so their order matters. Both 'a' and 'A' give 10.
    // Characters outside the hex digits are converted too: 'G' gives 0x10, of which the low four
    // bits are 0.
    if (c >= 0x61) return static_cast<std::uint8_t>(c - 0x57);
    if (c >= 0x41) return static_cast<std::uint8_t>(c - 0x37);
    if (c >= 0x30) return static_cast<std::uint8_t>(c - 0x30);
    return static_cast<std::uint8_t>(c - 0x20);
}
struct NibbleTable {
    std::uint8_t value[256];
};
constexpr NibbleTable MakeNibbleTable() {
    NibbleTable table{};
    for (unsigned c = 0; c < 256; ++c) table.value[c] = DigitValue(static_cast<unsigned char>(c)) & 0x0F;
    return table;
}
constexpr NibbleTable kNibbles = MakeNibbleTable();

constexpr char kUpperDigits[] = "0123456789ABCDEF";

// One, two or three blocks of 16 digits. The same rule serves for keys in FromHex and for data in
// DesEcbHex.
bool IsSupportedLength(std::size_t digits) { return digits == 16 || digits == 32 || digits == 48; }

}  // namespace

// ---- DesKey ----------------------------------------------------------------

DesKey::~DesKey() { WipeMemory(rounds_.data(), sizeof rounds_); }

// Derives the 16 round keys once, so that encrypting and decrypting only read them. They are
// stored in encryption order, and DecryptHalves walks them backwards.
DesKey::DesKey(DesBlock key) {
    const std::uint64_t cd = kChoice1Table(key);
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0x0FFFFFFFU;
    // The cast keeps 32 bits, of which the upper four still belong to C. The mask clears them, as
    // Rotate28 requires.
    std::uint32_t d = static_cast<std::uint32_t>(cd) & 0x0FFFFFFFU;
    for (int i = 0; i < 16; ++i) {
        c = Rotate28(c, kLeftShifts[i]);
        d = Rotate28(d, kLeftShifts[i]);
        rounds_[i] = kChoice2Table((static_cast<std::uint64_t>(c) << 28) | d);
    }
}

// Runs the 16 rounds without the initial and final permutations, so that DesEdeKey can chain
// several keys on the same halves.
void DesKey::EncryptHalves(std::uint32_t &left, std::uint32_t &right) const {
    for (int i = 0; i < 16; i += 2) {
        // Two rounds per pass: instead of exchanging the halves after each round, the second
        // statement uses them in swapped roles.
        left ^= RoundFunction(right, rounds_[i]);
        right ^= RoundFunction(left, rounds_[i + 1]);
    }
    // The last round of DES leaves its halves in exchanged order. This swap provides that, both
    // for the final permutation and for a following key's pass.
    std::swap(left, right);
}

// The same network as EncryptHalves with the round keys in reverse. The index goes 15, 14 in the
// first pass and 1, 0 in the last, so all 16 are used.
void DesKey::DecryptHalves(std::uint32_t &left, std::uint32_t &right) const {
    for (int i = 15; i > 0; i -= 2) {
        left ^= RoundFunction(right, rounds_[i]);
        right ^= RoundFunction(left, rounds_[i - 1]);
    }
    std::swap(left, right);
}

DesBlock DesKey::Encrypt(DesBlock block) const {
    Halves h = Split(kInitialTable(block));
    EncryptHalves(h.left, h.right);
    return kFinalTable(Join(h));
}

DesBlock DesKey::Decrypt(DesBlock block) const {
    Halves h = Split(kInitialTable(block));
    DecryptHalves(h.left, h.right);
    return kFinalTable(Join(h));
}

// ---- DesEdeKey -------------------------------------------------------------

DesEdeKey::DesEdeKey(DesKey k1, DesKey k2, DesKey k3, bool single)
    : k1_(k1), k2_(k2), k3_(k3), single_(single) {}

// Returns nullopt for lengths other than 16, 32 or 48 digits. The digits themselves are not
// checked here, since DesBlockFromHex converts whatever character it meets.
std::optional<DesEdeKey> DesEdeKey::FromHex(std::string_view keyHex) {
    if (!IsSupportedLength(keyHex.size())) return std::nullopt;
    const DesKey k1(DesBlockFromHex(keyHex.substr(0, 16)));
    // With three equal keys encrypt-decrypt-encrypt reduces to one DES encryption, so the single
    // flag gives the same result for a third of the rounds.
    if (keyHex.size() == 16) return DesEdeKey(k1, k1, k1, true);
    const DesKey k2(DesBlockFromHex(keyHex.substr(16, 16)));
    // A double-length key uses its first half again as the third key.
    if (keyHex.size() == 32) return DesEdeKey(k1, k2, k1, false);
    return DesEdeKey(k1, k2, DesKey(DesBlockFromHex(keyHex.substr(32, 16))), false);
}

// Between the keys of a triple-DES sequence the final permutation of one
// step and the initial permutation of the next cancel out, so they are skipped.
DesBlock DesEdeKey::Encrypt(DesBlock block) const {
    if (single_) return k1_.Encrypt(block);
    Halves h = Split(kInitialTable(block));
    k1_.EncryptHalves(h.left, h.right);
    k2_.DecryptHalves(h.left, h.right);
    k3_.EncryptHalves(h.left, h.right);
    return kFinalTable(Join(h));
}

// Undoes Encrypt by running the keys in the opposite order, k3 to k1, with each direction
// reversed. The middle step is therefore an encryption.
DesBlock DesEdeKey::Decrypt(DesBlock block) const {
    if (single_) return k1_.Decrypt(block);
    Halves h = Split(kInitialTable(block));
    k3_.DecryptHalves(h.left, h.right);
    k2_.EncryptHalves(h.left, h.right);
    k1_.DecryptHalves(h.left, h.right);
    return kFinalTable(Join(h));
}

// ---- Hex text --------------------------------------------------------------

DesBlock DesBlockFromHex(std::string_view hexText) {
    // Only the first 16 digits count. Shorter text is right-aligned: "1F" gives 0x1F.
    if (hexText.size() > 16) hexText = hexText.substr(0, 16);
    DesBlock block = 0;  // missing leading digits are zeros
    for (const char c : hexText) block = (block << 4) | kNibbles.value[static_cast<unsigned char>(c)];
    return block;
}

std::string DesBlockToHex(DesBlock block) {
    std::string text(16, '0');
    // Filled from the last character backwards, as the lowest nibble is the last digit. The text
    // always has 16 digits, leading zeros included.
    for (int i = 15; i >= 0; --i, block >>= 4) text[static_cast<std::size_t>(i)] = kUpperDigits[block & 0xF];
    return text;
}

// Processes each 16-digit block on its own, with no chaining and no padding. The result is
// upper-case and as long as the data; an unsupported length of data or key gives an empty string
// instead.
std::string DesEcbHex(std::string_view dataHex, std::string_view keyHex, bool encrypt) {
    if (!IsSupportedLength(dataHex.size())) return {};
    const std::optional<DesEdeKey> key = DesEdeKey::FromHex(keyHex);
    if (!key) return {};
    std::string result;
    result.reserve(dataHex.size());
    for (std::size_t at = 0; at < dataHex.size(); at += 16) {
        const DesBlock block = DesBlockFromHex(dataHex.substr(at, 16));
        result += DesBlockToHex(encrypt ? key->Encrypt(block) : key->Decrypt(block));
    }
    return result;
}

// ---- DesEngine -------------------------------------------------------------

std::uint8_t DesEngine::NibbleOf(char c) { return kNibbles.value[static_cast<unsigned char>(c)]; }

// Packs hex text into n bytes, right-aligned: text that is too short gets zeros on the left, and
// text that is too long loses its end. The buffer must hold n + 1 bytes because a zero follows the
// data. A null buffer or an n outside 0 to kMaxBytes leaves everything untouched.
void DesEngine::CompressAsc(std::uint8_t *bytes, std::string_view hexText, int n) {
    if (bytes == nullptr || n < 0 || n > kMaxBytes) return;
    const std::size_t digits = 2 * static_cast<std::size_t>(n);
    if (hexText.size() > digits) hexText = hexText.substr(0, digits);
    const std::size_t padding = digits - hexText.size();
    for (std::size_t i = 0; i < digits; i += 2) {
        // Padding is counted in digits, so it may end in the middle of a byte. For "ABC" with n =
        // 3 it is 3, and the bytes become 00 0A BC.
        const std::uint8_t high = i < padding ? 0 : NibbleOf(hexText[i - padding]);
        const std::uint8_t low = i + 1 < padding ? 0 : NibbleOf(hexText[i + 1 - padding]);
        bytes[i / 2] = static_cast<std::uint8_t>((high << 4) | low);
    }
    bytes[n] = 0;
}

// Here n counts bytes, so hexText needs room for 2 * n + 1 characters. On a null pointer or an n
// out of range nothing is written, not even the terminator.
void DesEngine::SplitBcd(char *hexText, const std::uint8_t *bytes, int n) {
    if (hexText == nullptr || bytes == nullptr || n < 0 || n > kMaxBytes) return;
    for (int i = 0; i < n; ++i) {
        hexText[2 * i] = kUpperDigits[bytes[i] >> 4];
        hexText[2 * i + 1] = kUpperDigits[bytes[i] & 0x0F];
    }
    hexText[2 * n] = '\0';
}

// Single DES whatever the key length: DesBlockFromHex takes the first 16 digits of the key and of
// the data and zero-fills shorter text on the left. The temporary DesKey wipes its round keys when
// the statement ends.
const char *DesEngine::EncryptBlock(std::string_view dataHex, std::string_view keyHex) {
    return Finish(DesKey(DesBlockFromHex(keyHex)).Encrypt(DesBlockFromHex(dataHex)));
}

const char *DesEngine::DecryptBlock(std::string_view dataHex, std::string_view keyHex) {
    return Finish(DesKey(DesBlockFromHex(keyHex)).Decrypt(DesBlockFromHex(dataHex)));
}

// Both block methods return a pointer into resultText_, so the text lasts until the next call on
// the same engine overwrites it. A caller that needs it longer must copy it.
const char *DesEngine::Finish(DesBlock result) {
    const std::string text = DesBlockToHex(result);
    std::memcpy(resultText_.data(), text.data(), 16);
    resultText_[16] = '\0';
    return resultText_.data();
}

}  // namespace qx
