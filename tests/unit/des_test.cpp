// SPDX-License-Identifier: Apache-2.0
// The software DES exports and the hex conversions behind them. OpenSSL's
// DES is the independent reference for the random cases.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QX_EPP_API.h"
#include "des/des_engine.h"
#include "support/hex.h"

namespace {

// A result buffer pre-filled with a marker, so that "left untouched" shows.
constexpr char kMarker = '#';
using TextBuffer = std::array<char, 64>;

// The longest result the tests ask for is three blocks, 48 digits and a NUL, so at least 15
// markers stay behind even after a full write.
TextBuffer MarkedBuffer() {
    TextBuffer buffer;
    buffer.fill(kMarker);
    return buffer;
}

// One changed character is enough for false, and a lone NUL counts as a change. An empty result is
// thus told apart from no result at all.
bool Untouched(const TextBuffer &buffer) {
    for (const char c : buffer)
        if (c != kMarker) return false;
    return true;
}

// Runs one export on a fresh marked buffer and turns the outcome into text, so that a refusal can
// be compared like any other result. Data of 64 digits or more may be passed only where the call
// is expected to refuse it, because the terminator check indexes the 64-character buffer by the
// data length.
std::string CallDes(const std::string &data, const std::string &key, bool encrypt) {
    TextBuffer out = MarkedBuffer();
    const short result = encrypt ? QX_EPP_Des(data.c_str(), key.c_str(), out.data())
                                 : QX_EPP_Undes(data.c_str(), key.c_str(), out.data());
    EXPECT_EQ(result, 0);
    // This has to come before the terminator check: a refused call returns 0 as well, but leaves
    // no NUL to find.
    if (Untouched(out)) return "(untouched)";
    EXPECT_EQ(out[data.size()], '\0');
    return std::string(out.data());
}

using qxtest::FromHex;
using qxtest::ToHex;

// ECB with OpenSSL: 8-byte keys single DES, 16 and 24 bytes EDE.
std::string OpenSslEcb(const std::string &dataHex, const std::string &keyHex, bool encrypt) {
    // The key must give 8, 16 or 24 bytes and the data a multiple of 8, since the copies below
    // take eight bytes at a time without looking at what is left.
    const std::vector<unsigned char> key = FromHex(keyHex);
    std::vector<unsigned char> data = FromHex(dataHex);
    DES_key_schedule k1, k2, k3;
    DES_cblock part;
    std::memcpy(part, key.data(), 8);
    // The unchecked call takes a key whatever its parity bits are. Random keys seldom have odd
    // parity in every byte, and a checking call would refuse them.
    DES_set_key_unchecked(&part, &k1);
    if (key.size() >= 16) {
        std::memcpy(part, key.data() + 8, 8);
        DES_set_key_unchecked(&part, &k2);
    }
    // With a 16-byte key k3 stays unset; the block loop then passes k1 as the third key, which is
    // two-key EDE.
    if (key.size() == 24) {
        std::memcpy(part, key.data() + 16, 8);
        DES_set_key_unchecked(&part, &k3);
    }
    const int direction = encrypt ? DES_ENCRYPT : DES_DECRYPT;
    // ECB has no chaining: each block is worked on alone, so its result can overwrite its own
    // input in data without affecting the blocks after it.
    for (std::size_t at = 0; at < data.size(); at += 8) {
        DES_cblock in, out;
        std::memcpy(in, data.data() + at, 8);
        if (key.size() == 8)
            DES_ecb_encrypt(&in, &out, &k1, direction);
        else
            DES_ecb3_encrypt(&in, &out, &k1, &k2, key.size() == 24 ? &k3 : &k1, direction);
        std::memcpy(data.data() + at, out, 8);
    }
    return ToHex(data);
}

// Mixed case draws a second number for each digit, so the flag also shifts the sequence that later
// calls see. Lowering leaves 0 to 9 as they are; only letters change.
std::string RandomHex(std::mt19937 &random, std::size_t digits, bool mixedCase) {
    std::string text;
    for (std::size_t i = 0; i < digits; ++i) {
        char c = qxtest::HexDigit(random());
        if (mixedCase && random() % 2 == 0) c = static_cast<char>(std::tolower(c));
        text += c;
    }
    return text;
}

// The cast to unsigned char matters because toupper is undefined for negative values other than
// EOF, which a plain char may hold.
std::string Upper(std::string text) {
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// ---- Known answers ---------------------------------------------------------

struct KnownAnswer {
    const char *key;
    const char *plain;
    const char *cipher;
};

// The classic worked example, and entries of the NIST SP 800-17 / SP 800-20
// known-answer tests: variable plaintext, variable key, permutation and
// substitution tables; then a three-key TDEA example of SP 800-67.
constexpr KnownAnswer kKnownAnswers[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "5468652071756663", "A826FD8CE53B855F"},
};

TEST(DesKnownAnswers, DesEncryptsAndUndesDecrypts) {
    for (const KnownAnswer &entry : kKnownAnswers) {
        SCOPED_TRACE(std::string("key ") + entry.key + " plain " + entry.plain);
        EXPECT_EQ(CallDes(entry.plain, entry.key, true), entry.cipher);
        EXPECT_EQ(CallDes(entry.cipher, entry.key, false), entry.plain);
    }
}

TEST(DesKnownAnswers, EngineBlockOperationsGiveTheSameAnswers) {
    qx::DesEngine engine;
    for (const KnownAnswer &entry : kKnownAnswers) {
        // The block operations are tried here with a single 16-digit key, so the 48-digit entry is
        // left to the test of the exports above.
        if (std::strlen(entry.key) != 16) continue;
        SCOPED_TRACE(entry.key);
        EXPECT_STREQ(engine.EncryptBlock(entry.plain, entry.key), entry.cipher);
        // Read before DecryptBlock is called, while the encryption is still the engine's latest
        // operation.
        EXPECT_STREQ(engine.ResultText(), entry.cipher);
        EXPECT_STREQ(engine.DecryptBlock(entry.cipher, entry.key), entry.plain);
    }
}

// ---- Against OpenSSL -------------------------------------------------------

TEST(DesAgainstOpenSsl, RandomKeysAndBlocksInBothDirections) {
    // The seed is fixed and the generator's sequence is set by the standard, so a failing case
    // comes back on the next run.
    std::mt19937 random(20261215);
    for (int i = 0; i < 300; ++i) {
        // The remainder is 0, 1 or 2, which gives 16, 32 or 48 digits: one to three key parts
        // here, and one to three blocks on the next line.
        const std::size_t keyDigits = 16 * (1 + random() % 3);
        const std::size_t dataDigits = 16 * (1 + random() % 3);
        // Keys are in mixed case on every third round and data on every fifth, so both are mixed
        // on rounds 0, 15, 30 and so on.
        const std::string key = RandomHex(random, keyDigits, i % 3 == 0);
        const std::string data = RandomHex(random, dataDigits, i % 5 == 0);
        SCOPED_TRACE("key " + key + " data " + data);

        const std::string cipher = CallDes(data, key, true);
        EXPECT_EQ(cipher, OpenSslEcb(Upper(data), Upper(key), true));
        EXPECT_EQ(CallDes(cipher, key, false), Upper(data));
        // Decrypts the random data itself, not a cipher made from it. That is valid because DES
        // maps the 64-bit blocks one to one, so any block can be decrypted.
        EXPECT_EQ(CallDes(data, key, false), OpenSslEcb(Upper(data), Upper(key), false));
        EXPECT_EQ(qx::DesEcbHex(data, key, true), cipher);
    }
}

// ---- Lengths and arguments -------------------------------------------------

TEST(DesLengths, UnsupportedLengthsLeaveTheResultUntouched) {
    const std::string key16 = "0123456789ABCDEF";
    const std::string data16 = "1122334455667788";
    struct Case {
        std::string data, key;
    };
    // Each case spoils either the data or the key and keeps the other at a valid 16 digits, so a
    // refusal can be traced to one text. The 64-digit cases show that a multiple of 16 is not
    // enough: three blocks or three key parts are the limit.
    const Case cases[] = {
        {"11223344556677889900", key16},            // 20-digit data
        {data16, "0123456789ABCDEF01234567"},       // 24-digit key
        {"", key16},
        {data16, ""},
        {"112233445566778", key16},                 // 15 digits
        {"11223344556677889", key16},               // 17 digits
        {std::string(64, '1'), key16},              // four blocks
        {data16, std::string(64, 'A')},             // four key parts
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("data " + c.data + " key " + c.key);
        EXPECT_EQ(CallDes(c.data, c.key, true), "(untouched)");
        EXPECT_EQ(CallDes(c.data, c.key, false), "(untouched)");
        // The string form has no buffer to leave alone, so it reports the same refusal as an empty
        // string.
        EXPECT_EQ(qx::DesEcbHex(c.data, c.key, true), "");
    }
}

TEST(DesLengths, NullPointersDoNothingAndReturnZero) {
    TextBuffer out = MarkedBuffer();
    EXPECT_EQ(QX_EPP_Des(nullptr, "0123456789ABCDEF", out.data()), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_Des("0123456789ABCDEF", nullptr, out.data()), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_Undes(nullptr, "0123456789ABCDEF", out.data()), QX_EPP_OK);
    // One check covers the three calls above, since they share the buffer and none of them may
    // write to it.
    EXPECT_TRUE(Untouched(out));
    EXPECT_EQ(QX_EPP_Des("0123456789ABCDEF", "0123456789ABCDEF", nullptr), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_Undes("0123456789ABCDEF", "0123456789ABCDEF", nullptr), QX_EPP_OK);
}

// EDE encrypts, decrypts and encrypts again. With equal parts the decryption undoes the first
// step, and one plain encryption remains.
TEST(DesKeys, RepeatedKeyPartsActAsSingleDes) {
    const std::string k = "0123456789ABCDEF";
    const std::string data = "4E6F7720697320744E6F772069732074";
    const std::string single = CallDes(data, k, true);
    EXPECT_EQ(single.substr(0, 16), single.substr(16));  // ECB: equal blocks, equal results
    EXPECT_EQ(CallDes(data, k + k, true), single);
    EXPECT_EQ(CallDes(data, k + k + k, true), single);
    EXPECT_EQ(CallDes(single, k + k + k, false), data);
}

TEST(DesKeys, LowerCaseInputGivesTheUpperCaseResult) {
    EXPECT_EQ(CallDes("0123456789abcdef", "133457799bbcdff1", true), "85E813540F0AB405");
    EXPECT_EQ(CallDes("85e813540f0ab405", "133457799BBCDFF1", false), "0123456789ABCDEF");
}

TEST(DesKeys, NonHexCharactersCountByTheDigitRule) {
    // ':' stands for A and 'G' for 0; nothing is refused.
    EXPECT_EQ(CallDes("0123456789:BCDEF", "133457799BBCDFF1", true), "85E813540F0AB405");
    EXPECT_EQ(CallDes("G123456789ABCDEF", "133457799BBCDFF1", true), "85E813540F0AB405");
}

// Short text is filled with zeros on the left, so "5" becomes fifteen zeros and a 5. Longer text
// is cut after its first 16 digits, which drops the FFFF. A 15-digit key likewise gains a leading
// zero.
TEST(DesEngine, BlockTextIsFittedToSixteenDigits) {
    qx::DesEngine engine;
    const std::string key = "133457799BBCDFF1";
    // Kept as a string of its own, so that later calls on the same engine are compared with a copy
    // of the text.
    const std::string padded = engine.EncryptBlock("0000000000000005", key);
    EXPECT_EQ(engine.EncryptBlock("5", key), padded);
    EXPECT_EQ(engine.EncryptBlock("0000000000000005FFFF", key), padded);
    EXPECT_EQ(engine.EncryptBlock("0123456789ABCDEF", "33457799BBCDFF1"),
              std::string(engine.EncryptBlock("0123456789ABCDEF", "033457799BBCDFF1")));
}

// Each call keeps its working state to itself, so threads do not disturb
// one another.
TEST(DesEngine, ConcurrentCallsGiveTheSameResults) {
    const std::string key = "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123";
    std::vector<std::string> data, expected;
    std::mt19937 random(7);
    for (int i = 0; i < 64; ++i) {
        data.push_back(RandomHex(random, 48, false));
        expected.push_back(OpenSslEcb(data.back(), key, true));
    }
    // One counter for each thread: no two threads write the same element, so no lock is needed.
    // The data and the expected results are complete before the first thread starts and are only
    // read after that.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run. The rest can be captured by reference, as the threads are joined before
        // those objects go away.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round)
                for (std::size_t i = 0; i < data.size(); ++i) {
                    // Room for 48 digits and the NUL. It starts zeroed, so a call that wrote
                    // nothing would read as an empty string and count as a mismatch.
                    char out[49] = {};
                    QX_EPP_Des(data[i].c_str(), key.c_str(), out);
                    if (expected[i] != out) ++mismatches[static_cast<std::size_t>(t)];
                }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// ---- Hex conversions -------------------------------------------------------

constexpr unsigned char kByteMarker = 0xEE;
using ByteBuffer = std::array<unsigned char, 160>;

// Takes the bytes before the first marker as the output, so test digits must not produce an EE
// byte, which would end the count early. The 160 bytes leave room beyond the longest output, 150
// bytes and the zero.
std::string Compress(const char *hex, int count) {
    ByteBuffer bytes;
    bytes.fill(kByteMarker);
    QX_EPP_DllCompressAsc(hex, bytes.data(), count);
    std::size_t written = 0;
    while (written < bytes.size() && bytes[written] != kByteMarker) ++written;
    return written == 0 ? "(untouched)" : ToHex({bytes.data(), written});
}

// An odd count is rounded up to whole bytes: count 3 gives two bytes, so "ABC" becomes 0A BC while
// "ABCD" is used in full. Count 16 with "5" gives seven zero bytes, then 05, then the terminator.
TEST(HexConversions, CompressAscRightAlignsAndCuts) {
    struct Case {
        const char *hex;
        int count;
        const char *bytes;  // including the terminating zero byte
    };
    const Case cases[] = {
        {"ABC", 3, "0ABC00"},
        {"ABCD", 3, "ABCD00"},
        {"5", 16, "000000000000000500"},
        {"abcdef", 6, "ABCDEF00"},
        {"123456", 2, "1200"},          // cut after the digits it needs
        {"12", 0, "00"},                // only the terminator
        {"G:", 2, "0A00"},              // the digit rule for other characters
        {"1234", 0x10000 + 4, "123400"},  // counts by the low 16 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hex) + " count " + std::to_string(c.count));
        EXPECT_EQ(Compress(c.hex, c.count), c.bytes);
    }
}

TEST(HexConversions, CompressAscTakesAtMostThreeHundredDigits) {
    const std::string digits(300, '7');
    EXPECT_EQ(Compress(digits.c_str(), 300), std::string(300, '7') + "00");
    // As counts go by their low 16 bits, 0xFFFF and -1 are the same request, and -300 does not
    // turn into an allowed 300 either.
    for (const int count : {301, -1, -300, 0xFFFF}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(Compress(digits.c_str(), count), "(untouched)");
    }
    EXPECT_EQ(Compress(nullptr, 4), "(untouched)");
    QX_EPP_DllCompressAsc("12", nullptr, 2);  // nothing to write into: no crash
}

// The 320 characters hold the longest result, 300 digits and a NUL, with markers left over to show
// a write past the end. A count of 0 still writes the NUL, so it returns an empty string and not
// the untouched text.
std::string Split(const std::vector<unsigned char> &bytes, int count) {
    std::array<char, 320> text;
    text.fill(kMarker);
    QX_EPP_DllSplitBcd(bytes.data(), text.data(), count);
    if (text[0] == kMarker) return "(untouched)";
    const std::size_t length = static_cast<std::size_t>(std::find(text.begin(), text.end(), '\0') - text.begin());
    EXPECT_LT(length, text.size());
    EXPECT_EQ(text[length + 1], kMarker);  // nothing beyond the NUL
    return std::string(text.data(), length);
}

TEST(HexConversions, SplitBcdWritesUpperCaseDigits) {
    EXPECT_EQ(Split({0x0A, 0xBC}, 2), "0ABC");
    EXPECT_EQ(Split({0x0A, 0xBC}, 0), "");
    EXPECT_EQ(Split({0xFF, 0x00, 0x9E}, 3), "FF009E");
    // One byte more than the limit of 150, so the refused count of 151 is still backed by real
    // input.
    const std::vector<unsigned char> many(151, 0x5A);
    std::string expected;
    for (int i = 0; i < 150; ++i) expected += "5A";
    EXPECT_EQ(Split(many, 150), expected);
    for (const int count : {151, -1, -2}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(Split(many, count), "(untouched)");
    }
}

}  // namespace
