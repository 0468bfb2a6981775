// SPDX-License-Identifier: Apache-2.0
// The hex-text pieces the key, data and MAC calls build on.
#include <gtest/gtest.h>

#include <string>

#include "crypto/cipher_text.h"

namespace {

struct XorCase {
    const char *a;
    const char *b;
    bool widen;
    const char *expected;
};

TEST(XorHex, CombinesBytesAndSizesByTheFirstTextUnlessWidened) {
    const XorCase cases[] = {
        {"0123456789ABCDEF", "FFFFFFFFFFFFFFFF", false, "FEDCBA9876543210"},
        // Lower case is read like upper case; the result is upper case.
        {"abcdef", "000000", false, "ABCDEF"},
        // Without widening the first text decides the length.
        {"FF00", "0F0F0F", false, "F00F"},
        {"FF000000", "0F", false, "F0000000"},
        // Widened, one block XORed into a longer text changes only its first block.
        {"1111111111111111", "00000000000000002222222222222222", true,
         "11111111111111112222222222222222"},
        {"", "ABCD", true, "ABCD"},
        {"", "ABCD", false, ""},
        // An odd last digit does not make a byte.
        {"123", "FFF", false, "ED"},
    };
    for (const XorCase &c : cases) {
        EXPECT_EQ(qx::XorHex(c.a, c.b, c.widen), c.expected) << c.a << " ^ " << c.b;
    }
}

TEST(LoggedData, ShowsLongDataByItsFirst128CharactersAndItsLength) {
    const std::string shortData(127, 'A');
    EXPECT_EQ(qx::LoggedData(shortData), shortData);

    const std::string longData = std::string(128, 'B') + std::string(72, 'C');
    EXPECT_EQ(qx::LoggedData(longData), std::string(128, 'B') + "...],[The length of lpValue is: 200");
}

}  // namespace
