// SPDX-License-Identifier: Apache-2.0
// IC card calls against a scripted pad: payloads, answers handed back as
// they stand, and which outputs a failure empties or leaves alone.
#include <cstring>

#include "support/link_fixture.h"
#include "support/pad_script.h"

namespace qxtest {
namespace {

// Runs the IC card calls against a pad whose replies are scripted by command, and checks the
// result code, the output buffer and the frames sent. Card data travels as hex text: the pad's
// reply starts with its own status, and what follows 04 is copied to the caller's buffer. Traffic
// lists the frames as command, colon and payload, in the order of the calls. Buffers are filled
// with a marker text beforehand where a test must show whether a failed call wrote to them.
const std::string kAtr = "3B6800000073C84013009000";

class IcCardTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // Commands 5B and 59 are not listed, yet the calls that send them succeed in the tests
        // below: AnswerByCommand answers them with success.
        peer_->setHandler(AnswerByCommand({{"49", "04" + kAtr}, {"48", "04" "6F10840E315041592E5359532E4444463031" "9000"},
                                           {"5A", "040188"}}));
    }
};

TEST_F(IcCardTest, PowerApduAndSlotCommands) {
    open();
    char atr[512] = {}, response[512] = {}, type[16] = {};
    EXPECT_EQ(QX_EPP_ICOnPower(atr), QX_EPP_OK);
    EXPECT_EQ(atr, kAtr);
    EXPECT_EQ(QX_EPP_ICControl("00A40000023F00", response), QX_EPP_OK);
    EXPECT_STREQ(response, "6F10840E315041592E5359532E4444463031" "9000");
    EXPECT_EQ(QX_EPP_ICControl("00A40000023F001", response), QX_EPP_OK);  // an odd last digit is dropped
    // An empty APDU is not refused; it goes out as command 48 without a payload.
    EXPECT_EQ(QX_EPP_ICControl("", response), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_ICDownPower(), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_SetICType(1, 0x88), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_ReadICType(0, type), QX_EPP_OK);
    EXPECT_STREQ(type, "0188");
    // The second and third entries are equal because the 15-digit APDU lost its last digit.
    EXPECT_EQ(Traffic(*peer_), (std::vector<std::string>{"49:", "48:00A40000023F00", "48:00A40000023F00", "48:",
                                                         "5B:", "59:0188", "5A:00"}));
}

TEST_F(IcCardTest, CardErrorStatusIsStillSuccess) {
    open();
    peer_->setHandler(AnswerByCommand({{"48", "046A82"}}));
    char response[512] = {};
    EXPECT_EQ(QX_EPP_ICControl("00A4040007A0000000031010", response), QX_EPP_OK);
    // Status 04 says that the exchange with the pad worked. The card's own verdict, here 6A82,
    // arrives as data, so a caller must look at the last four digits of the response as well as
    // the result.
    EXPECT_STREQ(response, "6A82");
}

TEST_F(IcCardTest, RefusedArgumentsSendNothing) {
    open();
    char out[512] = "untouched";
    EXPECT_EQ(QX_EPP_ICControl("00a40000023f00", out), QX_EPP_E_NOT_HEX);
    EXPECT_EQ(QX_EPP_ICControl(nullptr, out), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_ICControl("00A40000023F00", nullptr), QX_EPP_E_BAD_ARGUMENT);
    // 504 digits are 252 bytes, one more than the limit.
    EXPECT_EQ(QX_EPP_ICControl(std::string(504, '0').c_str(), out), QX_EPP_E_BAD_ARGUMENT);  // over 251 bytes
    EXPECT_EQ(QX_EPP_ICOnPower(nullptr), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_ReadICType(0, nullptr), QX_EPP_E_BAD_ARGUMENT);
    // Slot and type each travel as one byte, so 256 and 0x188 are refused, not cut down.
    EXPECT_EQ(QX_EPP_ReadICType(256, out), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_SetICType(1, 0x188), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_STREQ(out, "untouched");
    EXPECT_TRUE(peer_->frames().empty());
}

// A failed power-up empties its output; the APDU and slot reads leave theirs.
TEST_F(IcCardTest, FailuresAndTheirOutputs) {
    const struct {
        const char *status;
        short result;
    } failures[] = {{"15", QX_EPP_E_BAD_ARGUMENT}, {"E0", QX_EPP_E_STATUS_E0}, {"F5", QX_EPP_E_STATUS_F5}};
    open();
    for (const auto &f : failures) {
        peer_->setHandler(AnswerByCommand({{"49", f.status}, {"48", f.status}, {"5A", f.status}, {"5B", f.status},
                                           {"59", f.status}}));
        // Set afresh for each status, so that text left from an earlier round cannot hide a write.
        char atr[512] = "old", response[512] = "old", type[16] = "old";
        EXPECT_EQ(QX_EPP_ICOnPower(atr), f.result) << f.status;
        EXPECT_STREQ(atr, "") << f.status;
        EXPECT_EQ(QX_EPP_ICControl("0084000008", response), f.result) << f.status;
        EXPECT_STREQ(response, "old");
        EXPECT_EQ(QX_EPP_ReadICType(1, type), f.result) << f.status;
        EXPECT_STREQ(type, "old");
        EXPECT_EQ(QX_EPP_ICDownPower(), f.result) << f.status;
        EXPECT_EQ(QX_EPP_SetICType(1, 0x88), f.result) << f.status;
    }
    // The power-up output is emptied even when nothing could be sent, not just when the pad
    // reports an error.
    QX_EPP_CloseCom();
    char atr[512] = "old";
    EXPECT_EQ(QX_EPP_ICOnPower(atr), QX_EPP_E_NOT_SENT);
    EXPECT_STREQ(atr, "");
}

// A slot-type answer is the slot and its type: a longer one is no answer,
// and the caller's four-character buffer is not overrun.
TEST_F(IcCardTest, SlotTypeLongerThanItsLayoutIsNoAnswer) {
    open();
    peer_->setHandler(AnswerByCommand({{"5A", "04" "0188" "DEADBEEF"}}));
    // Room for the four digits and the terminator. The scripted reply has 6 data bytes, or 12
    // digits, and must be rejected before copying.
    char type[5] = "old";
    EXPECT_EQ(QX_EPP_ReadICType(1, type), QX_EPP_E_NO_REPLY);
    EXPECT_STREQ(type, "old");
}

TEST_F(IcCardTest, CallLogLines) {
    const std::string logs = enableLogs(1);
    open();
    char out[512];
    QX_EPP_ICOnPower(out);
    QX_EPP_ICControl("0084000008", out);
    QX_EPP_ICControl(nullptr, out);
    QX_EPP_ICControl("00a4", out);  // -6: no line
    QX_EPP_SetICType(1, 0x88);
    // The log pads the type to two places with a space, not a zero, so 5 appears as 0x 5.
    QX_EPP_SetICType(2, 5);
    QX_EPP_ReadICType(0, out);
    // From here on these three commands fail: 80 is logged as -8 and 15 as -1. ICDownPower sends
    // 5B, which is not listed, and still logs 0.
    peer_->setHandler(AnswerByCommand({{"49", "80"}, {"48", "15"}, {"5A", "15"}}));
    QX_EPP_ICOnPower(out);
    QX_EPP_ICControl("0084000008", out);
    QX_EPP_ReadICType(3, out);
    QX_EPP_ICDownPower();

    const std::string lines = TodaysCallLog(logs);
    // The first entry is a std::string because kAtr is joined in; the others are wrapped
    // explicitly, since a braced list in a range for needs one common type. Failed calls log no
    // output value, and a failed power-up ends right after its result.
    for (const std::string &line : {
             "QX_EPP_ICOnPower:\t|   0\t| [cpExValue=" + kAtr + "]\t|\n",
             std::string("QX_EPP_ICControl:\t|   0\t| [lpValue=0084000008],[cpExValue=6F10840E315041592E5359532E"
                         "4444463031" "9000]\t|\n"),
             std::string("QX_EPP_ICControl:\t|   -1\t| [lpValue=NUL]\t|\n"),
             std::string("QX_EPP_SetICType:\t|   0\t| [iIC=1],[iICType=0x88]\t|\n"),
             std::string("QX_EPP_SetICType:\t|   0\t| [iIC=2],[iICType=0x 5]\t|\n"),
             std::string("QX_EPP_ReadICType:\t|   0\t| [iIC=0],[cpICType=0188]\t|\n"),
             std::string("QX_EPP_ICOnPower:\t|   -8\n"),
             std::string("QX_EPP_ICControl:\t|   -1\t| [lpValue=0084000008]\t|\n"),
             std::string("QX_EPP_ReadICType:\t|   -1\t| [iIC=3]\t|\n"),
             std::string("QX_EPP_ICDownPower:\t|   0\n"),
         }) {
        EXPECT_NE(lines.find(line), std::string::npos) << line << "\nin\n" << lines;
    }
    // The lower-case APDU was refused as not hex, and such a refusal leaves no trace in the call
    // log.
    EXPECT_EQ(lines.find("00a4"), std::string::npos);
}

}  // namespace
}  // namespace qxtest
