// SPDX-License-Identifier: Apache-2.0
// The wiping type that holds keys and the PIN: it grows, copies and moves
// without losing or mixing up bytes, a moved-from value holds nothing, and a
// wiped one is empty.
#include "qxsim/secret_bytes.h"
#include "sim_support.h"

#include <gtest/gtest.h>

using namespace simtest;

namespace {

TEST(SecretBytes, KeepsItsValueThroughGrowthCopiesAndMoves) {
    qxsim::SecretBytes digits;
    std::string expected;
    for (int i = 0; i < 40; ++i) {  // past its first two buffers
        digits.push_back(static_cast<std::uint8_t>('0' + i % 10));
        expected += static_cast<char>('0' + i % 10);
    }
    EXPECT_EQ(digits.text(), expected);

    qxsim::SecretBytes copy = digits;
    qxsim::SecretBytes moved = std::move(digits);
    EXPECT_TRUE(digits.empty());
    EXPECT_EQ(copy, moved);

    copy.wipe();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved.text(), expected) << "wiping a copy leaves the original alone";

    moved = qxsim::SecretBytes(FromHex("0102"));
    EXPECT_EQ(moved.reveal(), FromHex("0102"));
    copy = moved;
    EXPECT_EQ(copy.reveal(), FromHex("0102"));
}

}  // namespace
