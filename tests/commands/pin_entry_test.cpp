// SPDX-License-Identifier: Apache-2.0
// PIN entry and keypad calls against a scripted pad: the exact payloads, the
// arguments refused before anything goes out, key-switch answers, key
// reports and the PIN block reply.
#include <cstring>

#include "calls/call_log.h"
#include "support/link_fixture.h"
#include "support/pad_script.h"

namespace qxtest {
namespace {

class PinEntryTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        peer_->setHandler(AnswerByCommand({}));
    }
};

// The pad gets every one of the 12 digits it takes; the wire trace shows only
// those among the card number's first six and last four ('*': a hidden digit).
TEST_F(PinEntryTest, CardNumberIsReducedToTwelveDigitsAndTracedMasked) {
    const std::string logs = enableLogs(10);
    open();
    const struct {
        const char *number;
        const char *sent;
        const char *traced;
    } cases[] = {
        {"123456789012", "123456789012", "123456**9012"},
        {"12345", "000000012345", "000000012345"},                 // first six and last four: all of it
        {"", "000000000000", "000000000000"},
        {"0000123456789012", "123456789012", "12******9012"},      // zero-padded 16 digits: the last 12
        {"6225881234567890", "588123456789", "588******789"},      // other 16 digits: drop the check digit
        {"6225880123456789012", "012345678901", "*********901"},   // 19 digits: 7th to 18th
        {"ABCDEF0123456", "ABCDEF012345", "ABCDEF***345"},         // 13 characters
    };
    for (const auto &c : cases) {
        peer_->clearFrames();
        std::filesystem::remove_all(logs);
        EXPECT_EQ(QX_EPP_PinLoadCardNo(c.number), QX_EPP_OK) << c.number;
        EXPECT_EQ(Traffic(*peer_), std::vector<std::string>{"34:" + AsciiHex(c.sent)}) << c.number;
        std::string traced;
        for (const char *digit = c.traced; *digit != '\0'; ++digit) {
            traced += *digit == '*' ? "**" : AsciiHex(std::string(1, *digit));
        }
        const std::string trace = TodaysTrace(logs);
        EXPECT_NE(trace.find("Send[ASC]=\x02" "0D34" + traced), std::string::npos) << c.number << "\n" << trace;
    }
}

TEST_F(PinEntryTest, BadCardNumbersAreRefusedUnsent) {
    open();
    EXPECT_EQ(QX_EPP_PinLoadCardNo("62258801234567a9"), QX_EPP_E_NOT_HEX);
    EXPECT_EQ(QX_EPP_PinLoadCardNo("1234 5678"), QX_EPP_E_NOT_HEX);
    EXPECT_EQ(QX_EPP_PinLoadCardNo(nullptr), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_TRUE(peer_->frames().empty());
}

TEST_F(PinEntryTest, KeySwitchAnswers) {
    open();
    const struct {
        int value;
        const char *reply;
        short result;
    } cases[] = {
        {0xB1, "04B1", QX_EPP_OK_KEY_BLOCKED},
        {0xB1, "0431", QX_EPP_OK_KEY_ENABLED},
        {0xB1, "0400", QX_EPP_OK},              // any other answer: the exchange's result
        {0xB1, "04", QX_EPP_E_NO_REPLY},        // no answer byte: no answer to a switch
        {0xB1, "15", QX_EPP_E_BAD_ARGUMENT},
        {0x38, "0438", QX_EPP_OK_KEY_BLOCKED},  // 0x38..0x40 are switches too
        {0x40, "0440", QX_EPP_OK_KEY_BLOCKED},
        {0x41, "0441", QX_EPP_OK},              // not a switch: its answer is not used
        {0x49, "0449", QX_EPP_OK_KEY_BLOCKED},
        {3, "0403", QX_EPP_OK},                 // plain-text mode is no switch whatever the answer
        {2, "0402", QX_EPP_OK},
    };
    for (const auto &c : cases) {
        peer_->clearFrames();
        peer_->setHandler(AnswerByCommand({{"45", c.reply}}));
        EXPECT_EQ(QX_EPP_OpenKeyVoic(c.value), c.result) << std::hex << c.value << " " << c.reply;
        EXPECT_EQ(Traffic(*peer_), std::vector<std::string>{"45:" + qx::Format("%02X", c.value)});
    }
}

TEST_F(PinEntryTest, ActivationAndStartPayloads) {
    open();
    EXPECT_EQ(QX_EPP_ActivWorkPin(3, 2), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_ActivWorkPin(0x10000 + 15, 1), QX_EPP_OK);  // the low 16 bits count
    EXPECT_EQ(QX_EPP_PinStartAdd(6, 1, 1, 0, 60), QX_EPP_OK);
    EXPECT_EQ(Traffic(*peer_), (std::vector<std::string>{"43:0302", "43:0F01", "35:060101003C"}));
}

TEST_F(PinEntryTest, NumbersThatDoNotFitAByteAreRefusedUnsent) {
    open();
    EXPECT_EQ(QX_EPP_ActivWorkPin(256, 0), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_ActivWorkPin(0, -1), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_OpenKeyVoic(0x1B1), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_PinStartAdd(4, 1, 0, 0, 300), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_TRUE(peer_->frames().empty());
}

TEST_F(PinEntryTest, StartResults) {
    open();
    const struct {
        const char *status;
        short result;
    } cases[] = {
        {"04", QX_EPP_OK},
        {"15", QX_EPP_E_PIN_SETTINGS_REFUSED},
        {"80", QX_EPP_E_NO_REPLY},
        {"A4", QX_EPP_E_STATUS_A4},
    };
    for (const auto &c : cases) {
        peer_->setHandler(AnswerByCommand({{"35", c.status}}));
        EXPECT_EQ(QX_EPP_PinStartAdd(4, 1, 0, 0, 30), c.result) << c.status;
    }
}

TEST_F(PinEntryTest, ReadPinBlock) {
    open();
    const struct {
        int mode;
        const char *reply;
        short result;
        const char *output;
        std::vector<std::string> traffic;
    } cases[] = {
        {2, "04" "0123456789ABCDEF" "00", QX_EPP_OK, "0123456789ABCDEF", {"46:0130", "42:"}},
        {0, "04" "0123456789ABCDEF" "0011", QX_EPP_OK, "0123456789ABCDEF", {"42:"}},       // mode 0: no parameter
        {6, "04" "0123456789ABCDEF" "00", QX_EPP_OK, "0123456789ABCDEF", {"42:"}},         // 6 has no key kind
        {5, "04" "0123456789ABCDEF", QX_EPP_E_NO_REPLY, "untouched", {"46:0170", "42:"}},  // too short: no block
        {1, "F1", QX_EPP_E_STATUS_F1, "untouched", {"46:0120", "42:"}},
        {7, "04", QX_EPP_E_BAD_ARGUMENT, "untouched", {}},
        {-1, "04", QX_EPP_E_BAD_ARGUMENT, "untouched", {}},
    };
    for (const auto &c : cases) {
        peer_->clearFrames();
        peer_->setHandler(AnswerByCommand({{"42", c.reply}}));
        char output[64] = "untouched";
        EXPECT_EQ(QX_EPP_PinReadPin(c.mode, output), c.result) << c.mode;
        EXPECT_STREQ(output, c.output) << c.mode;
        EXPECT_EQ(Traffic(*peer_), c.traffic) << c.mode;
    }
    peer_->clearFrames();
    EXPECT_EQ(QX_EPP_PinReadPin(1, nullptr), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_TRUE(peer_->frames().empty());
}

TEST_F(PinEntryTest, KeyReports) {
    useVirtualTime();
    open();
    char key[4] = "xyz";
    EXPECT_EQ(QX_EPP_PinReportPressed(key, 100), QX_EPP_E_NO_REPLY);  // nothing pressed
    EXPECT_STREQ(key, "xyz");
    peer_->send("*");
    ASSERT_EQ(QX_EPP_PinReportPressed(key, 2000), QX_EPP_OK);
    EXPECT_STREQ(key, "*");
    peer_->send("\x1B");
    ASSERT_EQ(QX_EPP_PinReportPressed(key, -1), QX_EPP_OK);  // a negative wait lasts until the key
    EXPECT_STREQ(key, "\x1B");
    EXPECT_EQ(QX_EPP_PinReportPressed(nullptr, 100), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_TRUE(peer_->frames().empty());  // key reports send nothing
    QX_EPP_CloseCom();
    EXPECT_EQ(QX_EPP_PinReportPressed(key, 50), QX_EPP_E_NO_REPLY);
}

TEST_F(PinEntryTest, PortClosed) {
    char block[17] = "untouched";
    EXPECT_EQ(QX_EPP_ActivWorkPin(0, 0), QX_EPP_E_NOT_SENT);
    EXPECT_EQ(QX_EPP_OpenKeyVoic(0xB1), QX_EPP_E_NOT_SENT);
    EXPECT_EQ(QX_EPP_PinLoadCardNo("1234"), QX_EPP_E_NOT_SENT);
    EXPECT_EQ(QX_EPP_PinStartAdd(4, 1, 0, 0, 30), QX_EPP_E_NOT_SENT);
    EXPECT_EQ(QX_EPP_PinReadPin(0, block), QX_EPP_E_NOT_SENT);
    EXPECT_STREQ(block, "untouched");
}

TEST_F(PinEntryTest, CallLogLines) {
    const std::string logs = enableLogs(1);
    open();
    // Before any exchange: the end byte of a reply would still be queued and
    // come back as a key.
    peer_->send("\xB1");
    char key[2];
    ASSERT_EQ(QX_EPP_PinReportPressed(key, 2000), QX_EPP_OK);
    peer_->setHandler(AnswerByCommand({{"35", "15"}, {"45", "04B1"}, {"42", "04" "0123456789ABCDEF" "00"}}));
    QX_EPP_ActivWorkPin(1, 2);
    QX_EPP_OpenKeyVoic(0xB1);
    QX_EPP_PinLoadCardNo("6225880123456789");
    QX_EPP_PinLoadCardNo(nullptr);
    QX_EPP_PinLoadCardNo("abc");   // -6: no line
    QX_EPP_PinStartAdd(4, 1, 0, 0, 30);  // -9: no line
    char block[17];
    QX_EPP_PinReadPin(7, block);
    QX_EPP_PinReadPin(0, block);

    const std::string lines = TodaysCallLog(logs);
    for (const char *line : {
             "QX_EPP_ActivWorkPin:\t|   0\t| [iMKeyNo=0x01],[iWKeyNo=0x02]\t|\n",
             "QX_EPP_OpenKeyVoic:\t|   100\t| [iValue=0xB1] |\n",
             // a card number keeps only its first six and last four digits
             "QX_EPP_PinLoadCardNo:\t|   0\t| [lpCardNo=622588******6789]\t|\n",
             "QX_EPP_PinLoadCardNo:\t|   -1\t| [lpCardNo=(null)]\t|\n",
             "QX_EPP_PinReadPin:\t|   1\t| [nWKMode=7]\t|\n",
             "QX_EPP_PinReadPin:\t|   0\t| [iKMode=0]\t|\t[cpPinBlock=0123456789ABCDEF]\t|\n",
             // the key byte logged as a signed character
             "QX_EPP_PinReportPressed:|   0\t| [cpKey=\xB1],[HEX=FFFFFFB1]\t|\n",
         }) {
        EXPECT_NE(lines.find(line), std::string::npos) << line << "\nin\n" << lines;
    }
    EXPECT_EQ(lines.find("lpCardNo=abc"), std::string::npos);
    EXPECT_EQ(lines.find("880123"), std::string::npos);
    EXPECT_EQ(lines.find("QX_EPP_PinStartAdd"), std::string::npos);
}

}  // namespace
}  // namespace qxtest
