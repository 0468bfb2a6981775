// SPDX-License-Identifier: Apache-2.0
// Data encryption and decryption against a scripted pad that "encrypts" by
// inverting every digit: the parameters sent for each key kind, the cutting
// into 240-digit commands and the CBC chain the library carries between them.
#include <cstring>
#include <string>
#include <vector>

#include "crypto/cipher_text.h"
#include "support/scripted_pad.h"

namespace qxtest {
namespace {

using Commands = std::vector<std::string>;

class DataCipherTest : public ScriptedPadTest {};

TEST_F(DataCipherTest, ParametersForEachKeyKindAndMode) {
    struct Case {
        int keyMode;
        int mode;
        Commands parameters;
    };
    // The key kind picks the key parameter, with none for kinds 0 and 6, and also the second one:
    // 071x for kinds 1 and 4, 072x for the others here. The mode sets the last digit, 0 for mode 0
    // and 1 for modes 1 and 2, so {2, 2} ends in 46 0721 just as {3, 1} does.
    const Case cases[] = {
        {0, 0, {"46 0720"}},            {0, 1, {"46 0721"}},
        {1, 0, {"46 0120", "46 0710"}}, {1, 1, {"46 0120", "46 0711"}},
        {2, 0, {"46 0130", "46 0720"}}, {2, 2, {"46 0130", "46 0721"}},
        {3, 1, {"46 0133", "46 0721"}}, {4, 0, {"46 0160", "46 0710"}},
        {4, 1, {"46 0160", "46 0711"}}, {5, 1, {"46 0170", "46 0721"}},
        {6, 0, {"46 0720"}},            {6, 1, {"46 0721"}},
    };
    const std::string data = SampleData(32);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "iKMode " << c.keyMode << ", iMode " << c.mode);
        for (auto call : {QX_EPP_PinAdd, QX_EPP_PinUnAdd}) {
            // Both directions run for a case, so the frames of the previous call must go first or
            // the comparison would see them too.
            peer_->clearFrames();
            char out[33] = {};
            ASSERT_EQ(call(c.keyMode, c.mode, data.c_str(), out), 0);
            Commands expected = c.parameters;
            expected.push_back((call == QX_EPP_PinAdd ? "36 " : "37 ") + data);
            EXPECT_EQ(commands(), expected);
            EXPECT_EQ(out, Inverted(data));
        }
    }
}

TEST_F(DataCipherTest, RefusalsBeforeAnythingIsSent) {
    struct Case {
        const char *name;
        int keyMode;
        int mode;
        std::string data;
        short result;
    };
    // 24 digits are refused as one and a half 16-digit blocks. The two long rows hold one block
    // more than 32,767 full commands can carry.
    const Case cases[] = {
        {"lower case", 1, 0, "0123456789abcdef", QX_EPP_E_NOT_HEX},
        {"24 digits", 1, 0, SampleData(24), QX_EPP_E_BAD_ARGUMENT},
        {"key kind 7", 7, 0, SampleData(16), QX_EPP_E_BAD_ARGUMENT},
        {"key kind -1", -1, 0, SampleData(16), QX_EPP_E_BAD_ARGUMENT},
        {"mode 3", 1, 3, SampleData(16), QX_EPP_E_BAD_ARGUMENT},
        // 32,768 commands of 240 digits do not fit the pad's count.
        {"more than 32,767 segments", 1, 0, std::string(32767 * 240 + 16, '0'), QX_EPP_E_BAD_ARGUMENT},
        {"more than 32,767 segments, as set", 9, 0, std::string(32767 * 240 + 16, '0'), QX_EPP_E_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (auto call : {QX_EPP_PinAdd, QX_EPP_PinUnAdd}) {
            // A 17-byte buffer is enough even for the rows with millions of digits, because a
            // refused call writes nothing; the marker proves it.
            char out[17] = "old";
            EXPECT_EQ(call(c.keyMode, c.mode, c.data.c_str(), out), c.result);
            EXPECT_STREQ(out, "old");
        }
    }
    char out[17] = "old";
    EXPECT_EQ(QX_EPP_PinAdd(1, 0, nullptr, out), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_PinUnAdd(1, 0, SampleData(16).c_str(), nullptr), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_PinUnAdd(9, 0, SampleData(16).c_str(), out), QX_EPP_E_BAD_ARGUMENT);  // "as set" is for encryption only
    // Frames are not cleared anywhere in this test, so this one check covers the loop as well as
    // the three calls above.
    EXPECT_EQ(commands(), Commands{});
}

TEST_F(DataCipherTest, KeyKindAsSetSendsTheDataAloneAndUnchecked) {
    // Key kind 1 refuses 24 digits, and also mode 3, while kind 9 takes 24 digits with mode 7: no
    // 46 command goes out, so the mode has no bearing on what is sent. The segment limit still
    // holds for kind 9, as the refusal test shows.
    const std::string data = SampleData(24);
    char out[25] = {};
    ASSERT_EQ(QX_EPP_PinAdd(9, 7, data.c_str(), out), QX_EPP_OK);
    EXPECT_EQ(commands(), Commands{"36 " + data});
}

// A key parameter the pad did not take would have the data encrypted under
// another key: the call ends with its result, nothing more is sent, and the
// output is as it was.
TEST_F(DataCipherTest, FailingKeyParameterEndsTheCall) {
    // rfind with position 0 is a prefix test: payloads starting with 01 get status 15, other
    // parameters get 04. The mode parameter would thus be accepted, so its absence below shows
    // that the call stopped at the first failure.
    answer("46", [](const std::string &payload) { return std::string(payload.rfind("01", 0) == 0 ? "15" : "04"); });
    char out[17] = "untouched";
    EXPECT_EQ(QX_EPP_PinAdd(2, 1, SampleData(16).c_str(), out), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(commands(), (Commands{"46 0130"}));
    EXPECT_STREQ(out, "untouched");
}

// With no digits there is no answer to copy, so the buffer is not even terminated: it still reads
// "old" after a successful call.
TEST_F(DataCipherTest, EmptyDataSendsOnlyTheParameters) {
    char out[17] = "old";
    ASSERT_EQ(QX_EPP_PinAdd(1, 1, "", out), QX_EPP_OK);
    EXPECT_EQ(commands(), (Commands{"46 0120", "46 0711"}));
    EXPECT_STREQ(out, "old");
}

TEST_F(DataCipherTest, EncryptionSegmentsAndChaining) {
    struct Case {
        std::size_t digits;
        int mode;
        std::vector<std::size_t> segments;
        bool chained;
    };
    // Chaining needs both mode 1 and a second segment, so 240 digits in mode 1 have nothing to
    // chain. Mode 2 sends the same 46 0721 as mode 1, but its segments go out unmixed.
    const Case cases[] = {
        {240, 1, {240}, false},
        {480, 1, {240, 240}, true},
        {496, 1, {240, 240, 16}, true},
        {496, 0, {240, 240, 16}, false},
        {480, 2, {240, 240}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.digits << " digits, iMode " << c.mode);
        peer_->clearFrames();
        const std::string data = SampleData(c.digits);
        std::string out(c.digits + 1, '\0');
        ASSERT_EQ(QX_EPP_PinAdd(2, c.mode, data.c_str(), out.data()), QX_EPP_OK);

        // What the library must have sent: each segment, with the previous
        // answer's last block XORed into its first block when chained.
        Commands expected;
        std::string previousAnswer;
        std::size_t start = 0;
        std::string joined;
        for (std::size_t length : c.segments) {
            std::string segment = data.substr(start, length);
            if (c.chained && start > 0) {
                segment = qx::XorHex(previousAnswer.substr(previousAnswer.size() - 16), segment, true);
            }
            expected.push_back(segment);
            // The pad inverts what it was sent, so the answer is worked out from the segment after
            // the XOR. Taking it from the plain data would give a wrong chain value for the third
            // segment.
            previousAnswer = Inverted(segment);
            joined += previousAnswer;
            start += length;
        }
        EXPECT_EQ(payloadsOf("36"), expected);
        EXPECT_EQ(out.c_str(), joined);
    }
}

TEST_F(DataCipherTest, DecryptionChainsWithTheCiphertextGiven) {
    const std::string data = SampleData(496);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        peer_->clearFrames();
        std::string out(data.size() + 1, '\0');
        ASSERT_EQ(QX_EPP_PinUnAdd(3, mode, data.c_str(), out.data()), QX_EPP_OK);
        // The ciphertext goes to the pad unaltered in all three modes; for decryption the chain is
        // applied to the answers, not to the commands.
        EXPECT_EQ(payloadsOf("37"), (Commands{data.substr(0, 240), data.substr(240, 240), data.substr(480)}));
        std::string expected = Inverted(data);
        if (mode == 1) {
            // The first block of segment two is mixed with the ciphertext block just before it,
            // digits 224 to 239, and that of segment three with digits 464 to 479. Segment one has
            // no predecessor and stays as the pad gave it.
            expected.replace(240, 16, qx::XorHex(expected.substr(240, 16), data.substr(224, 16), false));
            expected.replace(480, 16, qx::XorHex(expected.substr(480, 16), data.substr(464, 16), false));
        }
        EXPECT_EQ(out.c_str(), expected);
    }
}

TEST_F(DataCipherTest, FailedSegmentEndsTheCallAndKeepsTheSegmentsDone) {
    // The rule holds this counter by reference, so it is reset for each direction; otherwise the
    // second call would count on from 2 and not meet the failure.
    int answered = 0;
    const auto failSecond = [&answered](const std::string &payload) {
        return ++answered == 2 ? std::string("F3") : "04" + Inverted(payload);
    };
    const std::string data = SampleData(496);
    for (auto call : {QX_EPP_PinAdd, QX_EPP_PinUnAdd}) {
        answered = 0;
        answer("36", failSecond);
        answer("37", failSecond);
        peer_->clearFrames();
        // Filled with x and without an early terminator, so the comparison below holds only if the
        // call itself ends the string after the 240 digits of the first segment.
        std::string out(data.size() + 1, 'x');
        EXPECT_EQ(call(1, 1, data.c_str(), out.data()), QX_EPP_E_STATUS_F3);
        EXPECT_EQ(out.c_str(), Inverted(data.substr(0, 240)));
        EXPECT_EQ(payloadsOf(call == QX_EPP_PinAdd ? "36" : "37").size(), 2u);
    }
}

// The answer to a data command is as long as its data: any other length is
// no answer to it, and nothing of it reaches the caller's buffer.
TEST_F(DataCipherTest, AnswerOfAnotherLengthIsNoAnswer) {
    answer("36", [](const std::string &payload) { return "04" + Inverted(payload) + "0011223344556677"; });
    // The pad answers 32 digits to a command of 16. The buffer has room for them and a terminator,
    // so a stray copy would show up in the comparison of all 33 bytes.
    char out[17 + 16];
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(QX_EPP_PinAdd(1, 0, SampleData(16).c_str(), out), QX_EPP_E_NO_REPLY);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'z'));
}

TEST_F(DataCipherTest, LogLines) {
    enableLogs(1);
    const std::string data = SampleData(256);
    std::string out(data.size() + 1, '\0');
    ASSERT_EQ(QX_EPP_PinAdd(2, 0, data.c_str(), out.data()), QX_EPP_OK);
    ASSERT_EQ(QX_EPP_PinUnAdd(2, 0, SampleData(32).c_str(), out.data()), QX_EPP_OK);
    ASSERT_EQ(QX_EPP_PinAdd(2, 0, SampleData(24).c_str(), out.data()), QX_EPP_E_BAD_ARGUMENT);
    ASSERT_EQ(QX_EPP_PinUnAdd(2, 0, SampleData(24).c_str(), out.data()), QX_EPP_E_BAD_ARGUMENT);
    answerStatus("37", "15");
    ASSERT_EQ(QX_EPP_PinUnAdd(2, 0, SampleData(32).c_str(), out.data()), QX_EPP_E_BAD_ARGUMENT);
    ASSERT_EQ(QX_EPP_PinAdd(2, 0, "0123456789abcdef", out.data()), QX_EPP_E_NOT_HEX);

    const std::string log = callLog();
    const std::vector<std::string> lines = {
        "QX_EPP_PinAdd[Send]:\t\t| [iKMode=2],[iMode=0],[lpValue=" + data.substr(0, 128) +
            "...],[The length of lpValue is: 256]\t|\n",
        "QX_EPP_PinAdd[RECV]:\t|   0\t| [cpExValue=" + Inverted(data) + "]\t|\n",
        "QX_EPP_PinUnAdd[Send]:\t\t| [iKMode=2],[iMode=0],[lpValue=" + SampleData(32) + "]\t|\n",
        "QX_EPP_PinUnAdd[RECV]:\t|   0\t| [cpExValue=" + Inverted(SampleData(32)) + "]\t|\n",
        "QX_EPP_PinAdd:\t\t|   -1\n",
        "QX_EPP_PinUnAdd:\t-1\n",
        "QX_EPP_PinUnAdd:\t|   -1\n",
    };
    for (const std::string &line : lines) EXPECT_NE(log.find(line), std::string::npos) << line;
    // The search is case-sensitive, so it looks for the lower-case input of the last call and
    // passes over the upper-case digits logged before it.
    EXPECT_EQ(log.find("abcdef"), std::string::npos);
}

}  // namespace
}  // namespace qxtest
