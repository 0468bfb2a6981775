// SPDX-License-Identifier: Apache-2.0
// The second family against a scripted pad: which commands each call sends in
// which order, where a failing step stops it, what its outputs hold, and its
// own log lines.
#include <cstring>
#include <functional>

#include "support/link_fixture.h"
#include "support/pad_script.h"

namespace qxtest {
namespace {

using Traffic_t = std::vector<std::string>;

// The log keeps the first six digits (622588) and the last four (6789). The pad gets the twelve
// digits just before the final one, so the closing 9 is dropped as well as the leading 622.
const std::string kCard = "6225880123456789";      // 16 digits: the pad gets 588012345678
const std::string kMaskedCard = "622588******6789";  // as the log shows it
// Each digit travels as the two hex digits of its ASCII code, so 5 goes out as 35 and the twelve
// digits take 24 characters after the command number.
const std::string kCardSent = "34:" + AsciiHex("588012345678");
const std::string kBlock = "0123456789ABCDEF";

// Every test starts with the port already open, so a test that needs the opening call itself must
// close the port first, as the log test does.
class NbqxTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        open();
    }

    // Runs `call` against a pad that answers by `replies` and returns the
    // traffic it caused.
    Traffic_t run(const std::map<std::string, std::string> &replies, const std::function<short()> &call,
                  short expected, const std::string &name) {
        // The handler is replaced on every run, so replies scripted for one call don't carry over
        // to the next. In a reply, the first two hex digits are the status and the rest is data.
        // Commands without an entry have to succeed, because cases with an empty map expect
        // QX_EPP_OK.
        peer_->setHandler(AnswerByCommand(replies));
        // Drops what opening the port and earlier calls sent, so that the returned traffic belongs
        // to `call` alone.
        peer_->clearFrames();
        // A wrong result is recorded without ending the run, so the caller still gets the traffic
        // to compare, which shows how far the call went.
        EXPECT_EQ(call(), expected) << name;
        return Traffic(*peer_);
    }

    std::string callLog() { return TodaysCallLog(folder_ / "logs"); }
};

// Whether a request starting with `prefix` went out.
bool Sends(const Traffic_t &traffic, const std::string &prefix) {
    for (const std::string &request : traffic) {
        // Searching backwards from position 0 can match only at the very start, so a command
        // number inside another request's data doesn't count.
        if (request.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// One row of the PIN entry table. `traffic` is the complete ordered list of requests, so an extra,
// missing or swapped command fails the row just as a wrong result does.
struct Composition {
    const char *name;
    std::map<std::string, std::string> replies;
    std::function<short()> call;
    short result;
    Traffic_t traffic;
};

// With mode 2, InputPin activates master 1 and working key 2 (43:0102), sends the card number,
// sets the keypad (45:02), chooses the key kind (46:0130) and starts entry. In 35:060101001E the
// leading 06 is the PIN length and the closing 1E is the timeout of 30. Mode 3 sends 46:0133 and
// mode 0 skips that step. A null card number is noticed only after activation, so 43:0102 still
// goes out. OpenClosePin's 0x10000 is nonzero, but its low sixteen bits are zero and it sends
// 45:00.
TEST_F(NbqxTest, PinEntryCompositionsStopAtTheFirstFailure) {
    // The lambdas below capture this pointer. It stays valid because kCard lives as long as the
    // program.
    const char *card = kCard.c_str();
    const Composition cases[] = {
        {"InputPin", {}, [&] { return NBQX_InputPin(2, 1, 2, 6, 1, card, 30); }, QX_EPP_OK,
         {"43:0102", kCardSent, "45:02", "46:0130", "35:060101001E"}},
        {"InputPin mode 0 sends no key kind", {}, [&] { return NBQX_InputPin(0, 1, 2, 6, 1, card, 30); }, QX_EPP_OK,
         {"43:0102", kCardSent, "45:02", "35:060101001E"}},
        {"InputPin key kind refused ends the call", {{"46", "15"}},
         [&] { return NBQX_InputPin(3, 1, 2, 4, 0, card, 30); }, QX_EPP_E_BAD_ARGUMENT,
         {"43:0102", kCardSent, "45:02", "46:0133"}},
        {"InputPin activation fails", {{"43", "15"}}, [&] { return NBQX_InputPin(2, 1, 2, 6, 1, card, 30); },
         QX_EPP_E_BAD_ARGUMENT,
         {"43:0102"}},
        {"InputPin without card number", {}, [&] { return NBQX_InputPin(2, 1, 2, 6, 1, nullptr, 30); }, QX_EPP_E_BAD_ARGUMENT,
         {"43:0102"}},
        {"InputPin keypad fails", {{"45", "A4"}}, [&] { return NBQX_InputPin(2, 1, 2, 6, 1, card, 30); }, QX_EPP_E_STATUS_A4,
         {"43:0102", kCardSent, "45:02"}},
        {"InputPin start refused", {{"35", "15"}}, [&] { return NBQX_InputPin(0, 1, 2, 6, 1, card, 30); },
         QX_EPP_E_PIN_SETTINGS_REFUSED,
         {"43:0102", kCardSent, "45:02", "35:060101001E"}},
        {"InputPin2", {}, [] { return NBQX_InputPin2(1, 2, 4, 30); }, QX_EPP_OK, {"43:0102", "45:02", "35:040100001E"}},
        {"InputPin2 activation fails", {{"43", "80"}}, [] { return NBQX_InputPin2(1, 2, 4, 30); }, QX_EPP_E_NO_REPLY,
         {"43:0102"}},
        {"InputPin2 keypad fails", {{"45", "F0"}}, [] { return NBQX_InputPin2(1, 2, 4, 30); }, QX_EPP_E_STATUS_F0,
         {"43:0102", "45:02"}},
        {"OpenClosePin 5 opens plain text", {}, [] { return NBQX_OpenClosePin(5); }, QX_EPP_OK, {"45:03"}},
        {"OpenClosePin 0x10000 closes", {}, [] { return NBQX_OpenClosePin(0x10000); }, QX_EPP_OK, {"45:00"}},
    };
    for (const auto &c : cases) EXPECT_EQ(run(c.replies, c.call, c.result, c.name), c.traffic) << c.name;
}

// The order differs from InputPin: the format command goes out before the card number, so a
// missing card number still leaves 46:0400 in the traffic. Types 1, 2, 5 and 6 send 46:0410,
// 46:0400, 46:0413 and 46:0420. Type 5 keeps every digit and pads on the left, so 12345 becomes
// 000000012345, where type 1 would drop the last digit.
TEST_F(NbqxTest, PinBlockCompositions) {
    // The pad's data has two more digits, 00, after the block. They must not reach the caller,
    // whose buffer has room for sixteen digits and the terminator.
    const std::map<std::string, std::string> pad = {{"42", "04" + kBlock + "00"}};
    const struct {
        const char *name;
        std::map<std::string, std::string> replies;
        std::function<short(char *)> call;
        short result;
        std::string block;
        Traffic_t traffic;
    } cases[] = {
        {"GetPinBlock reads with mode 0", pad, [](char *out) { return NBQX_GetPinBlock(out); }, QX_EPP_OK, kBlock, {"42:"}},
        {"GetPinBlock failure leaves it emptied", {{"42", "15"}}, [](char *out) { return NBQX_GetPinBlock(out); },
         QX_EPP_E_BAD_ARGUMENT, "", {"42:"}},
        // Activates with the working-key number for both numbers.
        {"GetPinBlock2", pad, [](char *out) { return NBQX_GetPinBlock2(5, 2, 2, 1, kCard.c_str(), out); }, QX_EPP_OK, kBlock,
         {"43:0202", "46:0410", kCardSent, "46:0130", "42:"}},
        {"GetPinBlock2 format 5", pad, [](char *out) { return NBQX_GetPinBlock2(0, 1, 0, 5, "12345", out); }, QX_EPP_OK,
         kBlock, {"43:0101", "46:0413", "34:" + AsciiHex("000000012345"), "42:"}},
        {"GetPinBlock2 unknown format sends none", pad,
         [](char *out) { return NBQX_GetPinBlock2(5, 2, 2, 7, kCard.c_str(), out); }, QX_EPP_OK, kBlock,
         {"43:0202", kCardSent, "46:0130", "42:"}},
        {"GetPinBlock2 format refused ends the call", {{"42", "04" + kBlock + "00"}, {"46", "15"}},
         [](char *out) { return NBQX_GetPinBlock2(5, 2, 0, 6, kCard.c_str(), out); }, QX_EPP_E_BAD_ARGUMENT, "",
         {"43:0202", "46:0420"}},
        {"GetPinBlock2 activation fails", {{"43", "15"}},
         [](char *out) { return NBQX_GetPinBlock2(5, 2, 2, 1, kCard.c_str(), out); }, QX_EPP_E_BAD_ARGUMENT, "", {"43:0202"}},
        {"GetPinBlock2 card number fails", pad,
         [](char *out) { return NBQX_GetPinBlock2(5, 2, 2, 2, nullptr, out); }, QX_EPP_E_BAD_ARGUMENT, "",
         {"43:0202", "46:0400"}},
    };
    for (const auto &c : cases) {
        // Starts with old text so that the rows expecting an empty block prove the call cleared
        // it, rather than finding it empty already.
        char block[17] = "old block";
        EXPECT_EQ(run(c.replies, [&] { return c.call(block); }, c.result, c.name), c.traffic) << c.name;
        EXPECT_STREQ(block, c.block.c_str()) << c.name;
    }
}

// Replies are scripted for both 36 and 41 because the MAC checks accept either command. They look
// at prefixes and the first request, leaving the rest of the sequence open.
TEST_F(NbqxTest, KeyDataAndMacCompositions) {
    const std::string key16 = "0123456789ABCDEF";
    const std::map<std::string, std::string> pad = {
        {"32", "0412345678"}, {"33", "0412345678"}, {"36", "04" + kBlock}, {"37", "04" + kBlock}, {"41", "04" + kBlock}};
    char out[64];

    // nMKeyNo -1 loads a master key, any other a working key under it.
    auto traffic = run(pad, [&] { return NBQX_DownloadKey(4, -1, 1, key16.c_str(), out); }, QX_EPP_OK, "master key");
    // 04 is the number of the master key being loaded.
    EXPECT_TRUE(Sends(traffic, "32:04")) << ::testing::PrintToString(traffic);
    EXPECT_FALSE(Sends(traffic, "33:"));
    traffic = run(pad, [&] { return NBQX_DownloadKey(1, 3, 1, key16.c_str(), out); }, QX_EPP_OK, "working key");
    // The master key's number, 3, comes first in the request, although the caller passes it
    // second, after the working key's own number 1.
    EXPECT_TRUE(Sends(traffic, "33:03")) << ::testing::PrintToString(traffic);
    EXPECT_FALSE(Sends(traffic, "32:"));

    // The data and MAC calls activate with the working-key number for both.
    traffic = run(pad, [&] { return NBQX_En_Decrypt(9, 2, 0, 1, kBlock.c_str(), out, 1); }, QX_EPP_OK, "encrypt");
    // The 9 passed as master key number appears nowhere in this request; both bytes come from
    // working key 2.
    EXPECT_EQ(traffic.front(), "43:0202");
    EXPECT_TRUE(Sends(traffic, "36:" + kBlock)) << ::testing::PrintToString(traffic);
    EXPECT_STREQ(out, kBlock.c_str());
    traffic = run(pad, [&] { return NBQX_En_Decrypt(9, 2, 0, 0, kBlock.c_str(), out, 0); }, QX_EPP_OK, "decrypt");
    EXPECT_EQ(traffic.front(), "43:0202");
    EXPECT_TRUE(Sends(traffic, "37:" + kBlock)) << ::testing::PrintToString(traffic);
    traffic = run(pad, [&] { return NBQX_MAC(7, 1, 1, 5, "abc", out, 0); }, QX_EPP_OK, "MAC over text");
    EXPECT_EQ(traffic.front(), "43:0101");
    // With 0 as the last argument the input is text, so abc goes out as its ASCII codes 61 62 63.
    EXPECT_TRUE(Sends(traffic, "36:616263") || Sends(traffic, "41:616263")) << ::testing::PrintToString(traffic);
    EXPECT_STREQ(out, kBlock.c_str());
    traffic = run(pad, [&] { return NBQX_MAC(7, 1, 1, 5, "ABCD", out, 1); }, QX_EPP_OK, "MAC over hex");
    // With 1 as the last argument the input is already hex and goes out as it stands. Treated as
    // text, ABCD would have become 41424344.
    EXPECT_TRUE(Sends(traffic, "36:ABCD") || Sends(traffic, "41:ABCD")) << ::testing::PrintToString(traffic);

    // A failed activation ends the call before the data or MAC command.
    for (const auto &call : std::vector<std::function<short()>>{
             [&] { return NBQX_En_Decrypt(1, 2, 0, 0, kBlock.c_str(), out, 1); },
             [&] { return NBQX_MAC(1, 2, 1, 5, "abc", out, 0); }}) {
        // Both calls must empty the output even though they fail at their first step, so old text
        // is put back before each one.
        std::strcpy(out, "old");
        EXPECT_EQ(run({{"43", "D5"}}, call, QX_EPP_E_STATUS_D5, "activation fails"), Traffic_t{"43:0202"});
        EXPECT_STREQ(out, "");
    }
}

// Each wrapper sends a single command, but they treat the output differently on failure: the APDU
// call leaves it alone, while the terminal call clears it before sending.
TEST_F(NbqxTest, OneCallWrappers) {
    const std::map<std::string, std::string> pad = {
        {"38", "04" "1122334455667788"}, {"49", "04" "3B00"}, {"48", "04" "9000"}, {"5A", "04" "0188"}};
    char out[512];
    EXPECT_EQ(run(pad, [&] { return NBQX_Terminal("", out); }, QX_EPP_OK, "terminal"), Traffic_t{"38:"});
    EXPECT_STREQ(out, "1122334455667788");
    EXPECT_EQ(run(pad, [] { return NBQX_SetDesPara(4, 0x10); }, QX_EPP_OK, "parameter"), Traffic_t{"46:0410"});
    EXPECT_EQ(run(pad, [&] { return NBQX_Up_DownPower(out, 1); }, QX_EPP_OK, "power up"), Traffic_t{"49:"});
    EXPECT_STREQ(out, "3B00");
    // Powering down returns no data, so a null output is accepted here, unlike in the calls that
    // must fill one.
    EXPECT_EQ(run(pad, [&] { return NBQX_Up_DownPower(nullptr, 0); }, QX_EPP_OK, "power down"), Traffic_t{"5B:"});
    EXPECT_EQ(run(pad, [&] { return NBQX_ICControl("0084000008", out); }, QX_EPP_OK, "APDU"), Traffic_t{"48:0084000008"});
    EXPECT_STREQ(out, "9000");
    std::strcpy(out, "old");
    EXPECT_EQ(run({{"48", "15"}}, [&] { return NBQX_ICControl("0084000008", out); }, QX_EPP_E_BAD_ARGUMENT, "APDU fails"),
              Traffic_t{"48:0084000008"});
    EXPECT_STREQ(out, "old");
    EXPECT_EQ(run({{"38", "15"}}, [&] { return NBQX_Terminal("", out); }, QX_EPP_E_BAD_ARGUMENT, "terminal fails"),
              Traffic_t{"38:"});
    EXPECT_STREQ(out, "");  // emptied first
}

// `type` is both input and output. Setting sends slot 01 and type 88 as 59:0188, then overwrites
// the text with the reply's data. Reading returns 0188, the slot number included, so a value just
// read is not in the form that a set takes.
TEST_F(NbqxTest, SlotTypeRunsItsOwnExchange) {
    char type[16] = "88";
    EXPECT_EQ(run({}, [&] { return NBQX_Set_RDIC(1, type, 1); }, QX_EPP_OK, "set"), Traffic_t{"59:0188"});
    EXPECT_STREQ(type, "");  // the set's empty reply data
    EXPECT_EQ(run({{"5A", "040188"}}, [&] { return NBQX_Set_RDIC(0, type, 0); }, QX_EPP_OK, "read"), Traffic_t{"5A:00"});
    EXPECT_STREQ(type, "0188");
    EXPECT_EQ(run({{"5A", "C4"}}, [&] { return NBQX_Set_RDIC(0, type, 0); }, QX_EPP_E_STATUS_C4, "read fails"),
              Traffic_t{"5A:00"});
    // A refused read leaves the earlier text in place.
    EXPECT_STREQ(type, "0188");
    char unchecked[16] = "8Z";  // the type text goes out unchecked
    EXPECT_EQ(run({}, [&] { return NBQX_Set_RDIC(2, unchecked, 1); }, QX_EPP_OK, "unchecked"), Traffic_t{"59:028Z"});
}

// The check comes before the first step, so even the calls made of several commands send no
// activation. The other arguments are filled in, leaving the null output as the reason for the
// refusal.
TEST_F(NbqxTest, MissingOutputsAreRefusedBeforeAnythingIsSent) {
    char out[64];
    const std::function<short()> calls[] = {
        [&] { return NBQX_ReadVersion(nullptr, out, out); },
        [&] { return NBQX_DownloadKey(1, -1, 1, "0123456789ABCDEF", nullptr); },
        [&] { return NBQX_GetPinBlock(nullptr); },
        [&] { return NBQX_GetPinBlock2(1, 1, 1, 1, "1234", nullptr); },
        [&] { return NBQX_En_Decrypt(1, 1, 1, 0, "0123456789ABCDEF", nullptr, 1); },
        [&] { return NBQX_MAC(1, 1, 1, 5, "abc", nullptr, 0); },
        [&] { return NBQX_GetOnechar(nullptr, 10); },
        [&] { return NBQX_Set_RDIC(1, nullptr, 0); },
        [&] { return NBQX_ICControl("0084000008", nullptr); },
        [&] { return NBQX_Terminal("", nullptr); },
    };
    for (const auto &call : calls) EXPECT_EQ(run({}, call, QX_EPP_E_BAD_ARGUMENT, "missing output"), Traffic_t{});
}

TEST_F(NbqxTest, KeyReportAndVersion) {
    // The key report is sent before anyone asks for it, so the first call finds it waiting. The
    // second call has nothing to read and runs into its 50 timeout.
    peer_->send("\x08");
    char key[4] = "old";
    EXPECT_EQ(NBQX_GetOnechar(key, 2000), 0);
    EXPECT_STREQ(key, "\x08");
    std::strcpy(key, "old");
    EXPECT_EQ(NBQX_GetOnechar(key, 50), QX_EPP_E_NO_REPLY);
    EXPECT_STREQ(key, "");  // emptied first
    char version[32] = "old", serial[32] = "old", more[8] = "old";
    // All three outputs are cleared, although the pad refuses the one request behind them.
    EXPECT_EQ(run({{"30", "15"}}, [&] { return NBQX_ReadVersion(version, serial, more); }, QX_EPP_E_BAD_ARGUMENT, "version"),
              Traffic_t{"30:"});
    EXPECT_STREQ(version, "");
    EXPECT_STREQ(serial, "");
    EXPECT_STREQ(more, "");
}

TEST_F(NbqxTest, OwnLinesAtLevelTwoOnly) {
    // SetUp has already opened the port. It is closed here so that NBQX_OpenPort runs with logging
    // on and leaves its own line.
    QX_EPP_CloseCom();
    enableLogs(2);
    peer_->setHandler(AnswerByCommand({{"42", "04" + kBlock + "00"}, {"32", "0412345678"}, {"33", "0412345678"},
                                       {"38", "04" "1122334455667788"}}));
    ASSERT_EQ(NBQX_OpenPort(kTestPort, 115200), 0);
    char out[64];
    NBQX_DownloadKey(4, -1, 1, "A1B2C3D4E5F60718", out);
    NBQX_DownloadKey(1, 3, 1, "FEDCBA9876543210", out);
    // Fails on the null card number, which gives a line with result -1 and (null) as the value.
    NBQX_InputPin(0, 1, 2, 6, 1, nullptr, 30);
    NBQX_GetPinBlock2(5, 2, 2, 1, kCard.c_str(), out);
    NBQX_OpenClosePin(5);
    NBQX_Terminal(nullptr, out);
    NBQX_ClosePort();

    const std::string lines = callLog();
    // The uneven brackets and tabs are part of the expected text. The key lines stop at lpExKCV,
    // leaving the check value open. The master key shows as sixteen asterisks, one for each digit,
    // and the working key as it was passed.
    for (const std::string &line : {
             std::string("NBQX_OpenPort:\t0\t| iPort=7],[lBaud=115200] |\n"),
             std::string("NBQX_DownloadKey:\t0\t| [nKeyNo=4],[nMKeyNo=-1],[iKMode=1],[lpValue=****************]\t|\t"
                         "[lpExKCV="),
             std::string("NBQX_DownloadKey:\t0\t| [nKeyNo=1],[nMKeyNo=3],[iKMode=1],[lpValue=FEDCBA9876543210]\t|\t"
                         "[lpExKCV="),
             std::string("NBQX_InputPin:\t-1\t| [nMKeyNo=1],[nWKeyNo=2],[nPinLen=6],[AddMode=1],[lpCardNo=(null)],"
                         "[TimeOut=30] |\n"),
             "NBQX_GetPinBlock2:\t0| [nMKeyNo=5],[nWKeyNo=2],[iKMode=2],[nType=1],[lpCardNo=" + kMaskedCard +
                 "]\t|\t[lpPinBlock=" + kBlock + " |\n",
             std::string("NBQX_OpenClosePin:\t0\t| [nValue=5 |\n"),
             std::string("NBQX_Terminal:\t0\t| [lpValue=(null) |\t|\t[cpExValue=1122334455667788] |\n"),
             std::string("NBQX_ClosePort:\t0\n"),
         }) {
        EXPECT_NE(lines.find(line), std::string::npos) << line << "\nin\n" << lines;
    }
    EXPECT_EQ(lines.find("A1B2C3D4E5F60718"), std::string::npos);  // the master key in the clear
    // At level two the log holds no lines of the QX_EPP_ functions that the other checks name.
    EXPECT_EQ(lines.find("QX_EPP_"), std::string::npos);
}

}  // namespace
}  // namespace qxtest
