// SPDX-License-Identifier: Apache-2.0
// The five MAC modes against a scripted pad: padding, the parameters sent,
// the chaining of 464-digit MAC commands, and the failures that end a call.
// The pad answers a MAC command with its first block inverted, and encrypts
// by inverting every digit.
#include <string>
#include <vector>

#include "crypto/cipher_text.h"
#include "support/scripted_pad.h"

namespace qxtest {
namespace {

using Commands = std::vector<std::string>;

class MacTest : public ScriptedPadTest {
protected:
    short mac(int keyMode, int macMode, const std::string &data) {
        // The filling marks an untouched buffer: result_[0] is still x when a call wrote nothing.
        // The terminator in the last place keeps string comparisons inside the array.
        std::fill(std::begin(result_), std::end(result_), 'x');
        result_[sizeof result_ - 1] = '\0';
        return QX_EPP_PinCalMAC(keyMode, macMode, data.c_str(), result_);
    }
    char result_[40] = {};
};

TEST_F(MacTest, SingleMacCommandPadsTheData) {
    struct Case {
        int macMode;
        std::string data;
        std::string sent;
    };
    const std::string block = SampleData(16);
    // Mode 1 fills with zeros up to a multiple of 16 digits: 20 digits get 12, a full block or
    // empty data gets none. Mode 3 appends 80 first and then zeros, so a full block grows to 32
    // digits, while 14 digits plus 80 are already 16.
    const Case cases[] = {
        {1, block, block},
        {1, SampleData(20), SampleData(20) + std::string(12, '0')},
        {1, "", ""},
        {3, block, block + "80" + std::string(14, '0')},
        {3, SampleData(14), SampleData(14) + "80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.macMode << ", " << c.data.size() << " digits");
        peer_->clearFrames();
        ASSERT_EQ(mac(3, c.macMode, c.data), 0);
        EXPECT_EQ(commands(), (Commands{"46 0601", "46 0133", "41 " + c.sent}));
        EXPECT_STREQ(result_, Inverted(MacBlock(c.sent)).c_str());
    }
}

TEST_F(MacTest, LongDataIsChainedUnderASingleLengthKey) {
    const std::string data = SampleData(1000);
    // 1,000 digits and 8 zeros make 1,008, cut into 464, 464 and 80.
    const std::string padded = data + std::string(8, '0');
    for (int keyMode : {2, 5}) {
        SCOPED_TRACE(keyMode);
        peer_->clearFrames();
        ASSERT_EQ(mac(keyMode, 1, data), 0);

        const std::string first = padded.substr(0, 464);
        const std::string second = qx::XorHex(Inverted(first.substr(0, 16)), padded.substr(464, 16), false) +
                                   padded.substr(480, 448);
        const std::string third = qx::XorHex(Inverted(second.substr(0, 16)), padded.substr(928, 16), false) +
                                  padded.substr(944);
        // The commands before the last run under the single-length parameter, and the key's own
        // length is set just ahead of the last one: 0120 then 0130 for key mode 2, 0160 then 0170
        // for key mode 5. Moving either parameter would change the key length a command is
        // computed with.
        const std::string singleLength = keyMode > 3 ? "46 0160" : "46 0120";
        const std::string keyLength = keyMode > 3 ? "46 0170" : "46 0130";
        EXPECT_EQ(commands(),
                  (Commands{"46 0601", singleLength, "41 " + first, "41 " + second, keyLength, "41 " + third}));
        EXPECT_STREQ(result_, Inverted(third.substr(0, 16)).c_str());
    }
}

TEST_F(MacTest, XorThenEncryptModes) {
    // Two blocks whose XOR is 0123456789ABCDEF; its halves as characters are
    // 3031323334353637 and 3839414243444546.
    const std::string data = "FFFFFFFFFFFFFFFF" + Inverted("0123456789ABCDEF");
    const std::string firstCipher = Inverted("3031323334353637");
    const std::string mixed = qx::XorHex(firstCipher, "3839414243444546", false);
    const std::string expectedMac = Inverted(mixed);

    ASSERT_EQ(mac(2, 2, data), 0);
    // Mode 2 sets the single length once for both encryptions and puts back the length of key mode
    // 2 at the end. Mode 4 below sends key and mode parameters anew before each encryption. The
    // MAC is the same for both because this pad's inversion does not depend on the key.
    EXPECT_EQ(commands(), (Commands{"46 0120", "36 3031323334353637", "36 " + mixed, "46 0130"}));
    EXPECT_STREQ(result_, expectedMac.c_str());

    peer_->clearFrames();
    ASSERT_EQ(mac(2, 4, data), 0);
    EXPECT_EQ(commands(),
              (Commands{"46 0130", "46 0720", "36 3031323334353637", "46 0130", "46 0720", "36 " + mixed}));
    EXPECT_STREQ(result_, expectedMac.c_str());

    // Sixteen zeros: the first block encrypted is eight bytes of 0x30.
    peer_->clearFrames();
    ASSERT_EQ(mac(1, 2, std::string(16, '0')), 0);
    EXPECT_EQ(payloadsOf("36").front(), "3030303030303030");
}

TEST_F(MacTest, CbcMacIsTheLastCiphertextBlock) {
    const std::string data = SampleData(500);
    // 500 digits and 12 zeros make 512, cut into 240, 240 and 32, which with the two parameters
    // gives five commands.
    const std::string padded = data + std::string(12, '0');
    ASSERT_EQ(mac(1, 5, data), 0);
    const Commands sent = commands();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(Commands(sent.begin(), sent.begin() + 2), (Commands{"46 0120", "46 0711"}));
    // substr(3) drops the command code and the space. The segment is taken as sent, with the chain
    // already mixed in, so inverting it gives the pad's answer, whose last 16 digits are the MAC.
    const std::string lastSegment = sent.back().substr(3);
    EXPECT_EQ(lastSegment.size(), padded.size() - 480);
    EXPECT_STREQ(result_, Inverted(lastSegment).substr(lastSegment.size() - 16).c_str());
}

TEST_F(MacTest, RefusalsBeforeAnythingIsSent) {
    struct Case {
        const char *name;
        int macMode;
        std::string data;
        short result;
    };
    // With the terminator, at most 102,399 digits fit, and the largest multiple of 16 within that
    // is 102,384. Mode 1 pads 102,385 digits to 102,400, mode 3 gets there from 102,383 plus the
    // 80, and the mode 5 data has that length unpadded.
    const Case cases[] = {
        {"lower case", 1, "0123456789abcdef", QX_EPP_E_NOT_HEX},
        {"mode 6", 6, SampleData(16), QX_EPP_E_BAD_ARGUMENT},
        {"mode 0", 0, SampleData(16), QX_EPP_E_BAD_ARGUMENT},
        // The working copy holds 102,400 characters with the padding and the terminator.
        {"mode 1 padded past the working copy", 1, std::string(102385, 'A'), QX_EPP_E_BAD_ARGUMENT},
        {"mode 3 padded past the working copy", 3, std::string(102383, 'A'), QX_EPP_E_BAD_ARGUMENT},
        {"mode 5 padded past the working copy", 5, std::string(102400, 'A'), QX_EPP_E_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mac(1, c.macMode, c.data), c.result);
        EXPECT_EQ(result_[0], 'x');
    }
    EXPECT_EQ(QX_EPP_PinCalMAC(1, 1, nullptr, result_), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_PinCalMAC(1, 1, "00", nullptr), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(commands(), Commands{});
}

TEST_F(MacTest, LargestDataThatFitsIsComputed) {
    // With the 80 these digits come to 102,384, so no zeros follow it. That makes 220 full
    // commands and a last one of 304 digits.
    ASSERT_EQ(mac(1, 3, std::string(102382, 'A')), 0);
    const std::vector<std::string> macs = payloadsOf("41");
    ASSERT_EQ(macs.size(), 221u);  // 102,384 digits in commands of 464
    EXPECT_EQ(macs.back().substr(macs.back().size() - 2), "80");
}

TEST_F(MacTest, FailuresEndTheCall) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        int macMode;
        std::string data;
        short result;
        Commands tail;  // the last commands sent
    };
    // Declared ahead of the table because two of its rules hold a reference to it, one counting 41
    // commands and one counting 36 commands.
    int macs = 0;
    // When the second of three MAC commands fails, the third is withheld but the key length is
    // still set, so the tail is 46 0120. When the single-length parameter itself is refused,
    // nothing follows it. An empty tail leaves the commands unchecked.
    const Case cases[] = {
        {"single MAC command", [this] { answerStatus("41", "F3"); }, 1, SampleData(16), QX_EPP_E_STATUS_F3,
         {"46 0120", "41 " + SampleData(16)}},
        {"single-length key refused",
         [this] { answer("46", [](const std::string &p) { return std::string(p == "0120" ? "15" : "04"); }); },
         1, SampleData(1000), QX_EPP_E_BAD_ARGUMENT, {"46 0601", "46 0120"}},
        {"second of three MAC commands",
         [this, &macs] {
             answer("41", [&macs](const std::string &p) { return ++macs == 2 ? std::string("D5") : "04" + Inverted(p.substr(0, 16)); });
         },
         3, SampleData(1000), QX_EPP_E_STATUS_D5, {"46 0120"}},
        {"first encryption", [this] { answerStatus("36", "E0"); }, 4, std::string(16, '0'), QX_EPP_E_STATUS_E0,
         {"46 0120", "46 0710", "36 3030303030303030"}},
        {"second encryption of mode 2",
         [this, &macs] {
             answer("36", [&macs](const std::string &p) { return ++macs == 2 ? std::string("B5") : "04" + Inverted(p); });
         },
         2, SampleData(16), QX_EPP_E_STATUS_B5, {}},
        {"CBC encryption", [this] { answerStatus("36", "C4"); }, 5, SampleData(32), QX_EPP_E_STATUS_C4,
         {"46 0711", "36 " + SampleData(32)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        installDefaultRules();
        macs = 0;
        c.arrange();
        peer_->clearFrames();
        EXPECT_EQ(mac(1, c.macMode, c.data), c.result);
        const Commands sent = commands();
        ASSERT_GE(sent.size(), c.tail.size());
        EXPECT_EQ(Commands(sent.end() - static_cast<long>(c.tail.size()), sent.end()), c.tail);
        // True for the first case alone. The second also uses mode 1, but its 1,000 digits take
        // the chained path, where a failure leaves the buffer as it was.
        const bool emptied = c.macMode == 1 && c.data.size() == 16;  // the single command reaches the result line
        EXPECT_EQ(result_[0], emptied ? '\0' : 'x');
    }
}

TEST_F(MacTest, LogLines) {
    enableLogs(1);
    ASSERT_EQ(mac(2, 1, SampleData(16)), 0);
    ASSERT_EQ(mac(2, 6, SampleData(16)), QX_EPP_E_BAD_ARGUMENT);
    answer("46", [](const std::string &p) { return std::string(p == "0120" ? "15" : "04"); });
    ASSERT_EQ(mac(2, 2, SampleData(16)), QX_EPP_E_BAD_ARGUMENT);
    installDefaultRules();
    answerStatus("36", "E0");
    ASSERT_EQ(mac(2, 4, SampleData(16)), QX_EPP_E_STATUS_E0);
    installDefaultRules();
    int macs = 0;
    answer("41", [&macs](const std::string &p) { return ++macs == 2 ? std::string("D5") : "04" + Inverted(p.substr(0, 16)); });
    ASSERT_EQ(mac(2, 1, SampleData(1000)), QX_EPP_E_STATUS_D5);
    // The counter restarts so that the second command fails again. 500 digits are padded to 512
    // and need two commands, 464 and 48, so this time the failure hits the last command instead of
    // the middle one of three.
    macs = 0;
    ASSERT_EQ(mac(2, 1, SampleData(500)), QX_EPP_E_STATUS_D5);

    const std::string log = callLog();
    const std::vector<std::string> lines = {
        "QX_EPP_PinCalMAC[Send]:\t|\t| [iKMode=2],[iMacMode=1],[lpValue=" + SampleData(16) + "] |\n",
        "QX_EPP_PinCalMAC[RECV]:\t|   0\t| [cpExValue=" + Inverted(SampleData(16)) + "]\t|\n",
        "QX_EPP_PinCalMAC:\t| return=-1 |\n",
        "QX_EPP_PinCalMAC:\t-1\t| [QX_EPP_SetDesPara] |\n",
        "QX_EPP_PinCalMAC:\t7\t| [QX_EPP_PinAdd] |\n",
        "QX_EPP_PinCalMAC:\t| QX_EPP_PinGenerateMAC:return=6 |\n",
        "QX_EPP_PinCalMAC:\t6\t| [QX_EPP_PinGenerateMAC] |\n",
    };
    for (const std::string &line : lines) EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace qxtest
