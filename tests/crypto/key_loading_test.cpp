// SPDX-License-Identifier: Apache-2.0
// Master and working key loads, plain, verified and through the SAM card,
// against a scripted pad: the exact commands, their order, and what is
// refused before anything goes out.
#include <cstring>
#include <string>
#include <vector>

#include "support/scripted_pad.h"

namespace qxtest {
namespace {

using Commands = std::vector<std::string>;

// The longer keys are built from the shorter ones, so the definitions must stay in this order:
// constants of one file are initialised from top to bottom.
const std::string kKey16 = "0123456789ABCDEF";
const std::string kKey32 = kKey16 + "FEDCBA9876543210";
const std::string kKey48 = kKey32 + "89ABCDEF01234567";

class MasterKeyTest : public ScriptedPadTest {};

struct MasterKeyCase {
    const char *name;
    int keyMode;
    int keyNo;
    std::string key;
    Commands expected;
    short result;
    const char *checkValue;  // "old" when the buffer must stay as it was
};

TEST_F(MasterKeyTest, CommandsAndResultsForEachKind) {
    // The key mode picks the length parameter: 1 gives 0020, 2 gives 0030, 3 gives 0033, 0 gives
    // 0040 and 5 none. Numbers from 0x40 are preceded by 46 0505 and bring back a check value. The
    // 32 payload is the number in two hex digits, then the key; 0x10001 and 0x10003 are cut to 1
    // and 3. A key of 20 digits is refused after its parameter has gone out, unlike the other
    // refusals.
    const MasterKeyCase cases[] = {
        {"plain single", 1, 3, kKey16, {"46 0020", "32 03" + kKey16}, QX_EPP_OK, ""},
        {"verified first slot", 2, 0x40, kKey32, {"46 0505", "46 0030", "32 40" + kKey32}, QX_EPP_OK, "12345678"},
        {"verified last slot", 3, 0x4F, kKey48, {"46 0505", "46 0033", "32 4F" + kKey48}, QX_EPP_OK, "12345678"},
        {"SAM key mode", 0, 0x0F, kKey16, {"46 0040", "32 0F" + kKey16}, QX_EPP_OK, ""},
        {"mode without parameter", 5, 1, kKey16, {"32 01" + kKey16}, QX_EPP_OK, ""},
        {"only the low 16 bits count", 0x10001, 0x10003, kKey16, {"46 0020", "32 03" + kKey16}, QX_EPP_OK, ""},
        {"empty key is sent empty", 1, 2, "", {"46 0020", "32 02"}, QX_EPP_OK, ""},
        {"wrong length after the parameters", 1, 3, kKey16 + "0123", {"46 0020"}, QX_EPP_E_BAD_ARGUMENT, "old"},
        {"number between the ranges", 1, 0x10, kKey16, {}, QX_EPP_E_BAD_ARGUMENT, "old"},
        {"negative number", 1, -1, kKey16, {}, QX_EPP_E_BAD_ARGUMENT, "old"},
        {"lower case", 1, 3, "0123456789abcdef", {}, QX_EPP_E_NOT_HEX, "old"},
    };
    for (const MasterKeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        peer_->clearFrames();
        char checkValue[9] = "old";
        EXPECT_EQ(QX_EPP_PinLoadMasterKey(c.keyMode, c.keyNo, c.key.c_str(), checkValue), c.result);
        EXPECT_EQ(commands(), c.expected);
        EXPECT_STREQ(checkValue, c.checkValue);
    }
}

TEST_F(MasterKeyTest, PadFailureIsReturnedWithAnEmptyCheckValue) {
    // Slot 0x41 would bring a check value on success. Once the load has been sent and has failed,
    // the buffer is emptied, whereas a call refused earlier leaves it alone.
    answerStatus("32", "F3");
    char checkValue[9] = "old";
    EXPECT_EQ(QX_EPP_PinLoadMasterKey(1, 0x41, kKey16.c_str(), checkValue), QX_EPP_E_STATUS_F3);
    EXPECT_STREQ(checkValue, "");
}

TEST_F(MasterKeyTest, MissingPointersAreRefused) {
    char checkValue[9] = "old";
    EXPECT_EQ(QX_EPP_PinLoadMasterKey(1, 1, nullptr, checkValue), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_PinLoadMasterKey(1, 1, kKey16.c_str(), nullptr), QX_EPP_E_BAD_ARGUMENT);
    // This looks at load commands alone and leaves open whether a parameter goes out first; the
    // work key test for missing pointers checks the whole command list.
    EXPECT_EQ(payloadsOf("32"), Commands{});
    EXPECT_STREQ(checkValue, "old");
}

TEST_F(MasterKeyTest, LogShowsTheKeyMaskedAndTheParameterErrorWithDigitOne) {
    enableLogs(1);
    char checkValue[9] = {};
    ASSERT_EQ(QX_EPP_PinLoadMasterKey(2, 0x45, kKey32.c_str(), checkValue), QX_EPP_OK);
    ASSERT_EQ(QX_EPP_PinLoadMasterKey(1, 3, kKey16.c_str(), checkValue), QX_EPP_OK);
    ASSERT_EQ(QX_EPP_PinLoadMasterKey(1, 0x20, kKey16.c_str(), checkValue), QX_EPP_E_BAD_ARGUMENT);
    ASSERT_EQ(QX_EPP_PinLoadMasterKey(1, 3, "0123456789abcdef", checkValue), QX_EPP_E_NOT_HEX);

    const std::string log = callLog();
    const std::string stars16(16, '*');
    EXPECT_NE(log.find("QX_EPP_PinLoadMasterKey:|   0\t| [iKMode=2],[iKeyNo=0x45],[lpKey=" + std::string(32, '*') +
                       "]\t|\t[cpExChk=12345678]\t|\n"),
              std::string::npos);
    EXPECT_NE(log.find("QX_EPP_PinLoadMasterKey:|   0\t| [iKMode=1],[iKeyNo=0x03],[lpKey=" + stars16 +
                       "]\t|\t[cpExChk=NULL]\t|\n"),
              std::string::npos);
    EXPECT_NE(log.find("QX_EPP_PinLoadMasterKey:|   1\t| [iKMode=1],[iKeyNo=0x20],[lpKey=" + stars16 + "]\t|\n"),
              std::string::npos);
    // The loaded keys begin with these digits, so this search would catch an unmasked one; the
    // next search is for the lower-case input.
    EXPECT_EQ(log.find("0123456789"), std::string::npos);
    EXPECT_EQ(log.find("abcdef"), std::string::npos);
}

class WorkKeyTest : public ScriptedPadTest {};

struct WorkKeyCase {
    const char *name;
    int keyMode;
    int masterKey;
    int keyNo;
    std::string key;
    Commands expected;
    short result;
    const char *checkValue;
};

TEST_F(WorkKeyTest, CommandsAndResultsForEachKind) {
    // The 33 payload is the master key number, the work key number, then the key: 0102 is work key
    // 2 under master key 1. The parameter after the load follows the key's length, not the key
    // mode: 16 digits give 0120, 32 give 0130, 48 give 0133 and 64 none, which is why key mode 0
    // with 16 digits ends in 0120.
    const WorkKeyCase cases[] = {
        {"plain double", 2, 1, 2, kKey32, {"46 0030", "33 0102" + kKey32, "46 0130"}, QX_EPP_OK, ""},
        {"verified number sent as given", 1, 2, 0x4B, kKey16,
         {"46 0505", "46 0020", "33 024B" + kKey16, "46 0120"}, QX_EPP_OK, "12345678"},
        {"triple length", 3, 15, 0x7F, kKey48, {"46 0505", "46 0033", "33 0F7F" + kKey48, "46 0133"}, QX_EPP_OK, "12345678"},
        {"SAM key mode", 0, 0, 0, kKey16, {"46 0040", "33 0000" + kKey16, "46 0120"}, QX_EPP_OK, ""},
        {"unusual length sets no key length", 1, 0, 0, kKey16 + kKey48, {"46 0020", "33 0000" + kKey16 + kKey48}, QX_EPP_OK, ""},
        {"number 4", 1, 0, 4, kKey16, {}, QX_EPP_E_BAD_ARGUMENT, ""},
        {"number 0x3F", 1, 0, 0x3F, kKey16, {}, QX_EPP_E_BAD_ARGUMENT, ""},
        {"number 0x80", 1, 0, 0x80, kKey16, {}, QX_EPP_E_BAD_ARGUMENT, ""},
        {"master key 16", 1, 16, 0, kKey16, {}, QX_EPP_E_BAD_ARGUMENT, ""},
        {"key mode 5", 5, 0, 0, kKey16, {}, QX_EPP_E_BAD_ARGUMENT, ""},
        {"length 20", 1, 0, 0, kKey16 + "0123", {}, QX_EPP_E_BAD_ARGUMENT, ""},
        // The characters are judged before the other arguments.
        {"lower case before wrong mode", 7, 0, 0, "0123456789abcdef", {}, QX_EPP_E_NOT_HEX, ""},
    };
    for (const WorkKeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        peer_->clearFrames();
        // Unlike the master key load, a refused work key load empties the buffer, so the marker
        // must be gone after every row.
        char checkValue[9] = "old";
        EXPECT_EQ(QX_EPP_PinLoadWorkKey(c.keyMode, c.masterKey, c.keyNo, c.key.c_str(), checkValue), c.result);
        EXPECT_EQ(commands(), c.expected);
        EXPECT_STREQ(checkValue, c.checkValue);
    }
}

TEST_F(WorkKeyTest, KeyLengthIsSetAgainAfterAFailedLoad) {
    // The pad refuses the load itself, after 46 0030 has been accepted. The key length parameter
    // 46 0130 must go out on this failing path too, before the error is returned.
    answerStatus("33", "15");
    char checkValue[9] = "old";
    EXPECT_EQ(QX_EPP_PinLoadWorkKey(2, 1, 0x45, kKey32.c_str(), checkValue), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(commands(), (Commands{"46 0505", "46 0030", "33 0145" + kKey32, "46 0130"}));
    EXPECT_STREQ(checkValue, "");
}

TEST_F(WorkKeyTest, MissingPointersAreRefusedBeforeAnyCommand) {
    char checkValue[9] = "old";
    EXPECT_EQ(QX_EPP_PinLoadWorkKey(1, 0, 0, nullptr, checkValue), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_STREQ(checkValue, "");
    EXPECT_EQ(QX_EPP_PinLoadWorkKey(1, 0, 0, kKey16.c_str(), nullptr), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(commands(), Commands{});
}

TEST_F(WorkKeyTest, LogLinesShowTheKeyAsPassed) {
    enableLogs(1);
    char checkValue[9] = {};
    ASSERT_EQ(QX_EPP_PinLoadWorkKey(1, 2, 0x4B, kKey16.c_str(), checkValue), QX_EPP_OK);
    ASSERT_EQ(QX_EPP_PinLoadWorkKey(2, 1, 2, kKey32.c_str(), checkValue), QX_EPP_OK);
    ASSERT_EQ(QX_EPP_PinLoadWorkKey(1, 0, 4, kKey16.c_str(), checkValue), QX_EPP_E_BAD_ARGUMENT);
    const std::string log = callLog();
    EXPECT_NE(log.find("QX_EPP_PinLoadWorkKey:\t|   0\t| [iKMode=1],[iMKeyNo=0x02],[iKeyNo=0x4B],[lpKey=" + kKey16 +
                       "]\t|\t[cpExChk=12345678]\t|\n"),
              std::string::npos);
    EXPECT_NE(log.find("QX_EPP_PinLoadWorkKey:\t|   0\t| [iKMode=2],[iMKeyNo=0x01],[iKeyNo=0x02],[lpKey=" + kKey32 +
                       "]\t|\t[cpExChk=NULL]\t|\n"),
              std::string::npos);
    EXPECT_NE(log.find("QX_EPP_PinLoadWorkKey:\t|   1\t| [iKMode=1],[iMKeyNo=0x00],[iKeyNo=0x04],[lpKey=" + kKey16 + "]|\n"),
              std::string::npos);
}

// ---- Through the SAM card ----------------------------------------------------

// What the card and the pad exchange with the default settings, worked out
// with an independent DES: the challenge under the SAM host key, and the
// card's output under the transit master key.
const std::string kChallenge = "1122334455667788";
// The card rule accepts this value and no other, which ties the library's DES to a result worked
// out elsewhere. A change to the challenge or to the default host key means working it out again.
const std::string kCryptogram = "A0F180047E2A3357";
const std::string kCardOutput = "0123456789ABCDEF";
const std::string kCardOutputUnderTransitKey = "A8D6CD45501CBE98";
const std::string kTransitKey = "1C2B3A4958677685";
// What the caller passes as the key. It goes to the card, and the pad is given the card's output
// under the transit key in its place.
const std::string kWrappedKey = "FEDCBA9876543210";

// Key mode 4 takes the key through the card: fetch a challenge, answer it with the cryptogram,
// have the card transform the wrapped key, load the transit key as a master key, then load the
// card's output encrypted under it. Commands to the card travel as 48 payloads.
class SamDownloadTest : public ScriptedPadTest {
protected:
    void SetUp() override {
        ScriptedPadTest::SetUp();
        answerCard(kCryptogram, kCardOutput + "9000");
    }

    // A card that accepts `cryptogram` only and answers the key transformation
    // with `transformed`.
    void answerCard(const std::string &cryptogram, const std::string &transformed) {
        // The answers carry two statuses: 04 in front is the pad's, the last four digits are the
        // card's. A wrong cryptogram comes back as 046982, a command the pad carried out and the
        // card refused. The strings are captured by value because the rule outlives this
        // function's arguments.
        answer("48", [cryptogram, transformed](const std::string &apdu) -> std::string {
            if (apdu == "0084000008") return "04" + kChallenge + "9000";
            if (apdu.rfind("0082000008", 0) == 0) return apdu == "0082000008" + cryptogram ? "049000" : "046982";
            if (apdu.rfind("008801", 0) == 0) return "04" + transformed;
            return "046D00";
        });
    }

    // The transit key is loaded under the number of the chosen master key itself, so for master
    // key 2 the 32 payload starts with 02. The 08 before the wrapped key is its length in bytes,
    // for 16 digits.
    Commands samCommands(int masterKey) {
        char number[3];
        std::snprintf(number, sizeof number, "%02X", masterKey);
        return {"48 0084000008", "48 0082000008" + kCryptogram, "48 008801" + std::string(number) + "08" + kWrappedKey,
                "46 0020", "32 " + std::string(number) + kTransitKey};
    }
};

TEST_F(SamDownloadTest, KeyNumbersSentAfterTheTransitKey) {
    struct Case {
        int masterKey;
        int keyNo;
        const char *numberSent;
        const char *checkValue;
    };
    // Numbers from 0x40 are sent as a place under their master key, four to a key: 0x4B is 0x40 +
    // 11, and 11 is 2 * 4 + 3, so it goes out as 03 under master key 2. Number 2 is sent as it is
    // and brings no check value.
    const Case cases[] = {{2, 0x4B, "03", "12345678"}, {0, 0x40, "00", "12345678"}, {1, 2, "02", ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keyNo);
        peer_->clearFrames();
        char checkValue[9] = "old";
        ASSERT_EQ(QX_EPP_PinLoadWorkKey(4, c.masterKey, c.keyNo, kWrappedKey.c_str(), checkValue), QX_EPP_OK);
        char master[3];
        std::snprintf(master, sizeof master, "%02X", c.masterKey);
        Commands expected = samCommands(c.masterKey);
        if (c.keyNo >= 0x40) expected.insert(expected.begin(), "46 0505");
        expected.push_back("33 " + std::string(master) + c.numberSent + kCardOutputUnderTransitKey);
        expected.push_back("46 0120");
        EXPECT_EQ(commands(), expected);
        EXPECT_STREQ(checkValue, c.checkValue);
    }
}

TEST_F(SamDownloadTest, EachFailingStepEndsTheCall) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        short result;
        std::size_t commandsSent;
    };
    // The count runs up to and including the failing command of samCommands(1); 5 is the transit
    // key load, after its 46 0020. An answer of 9000 alone reports success but holds no key, so it
    // counts as a refusal.
    const Case cases[] = {
        {"no challenge", [this] { answerStatus("48", "15"); }, QX_EPP_E_SAM_NO_CHALLENGE, 1},
        {"cryptogram refused", [this] { answerCard("0000000000000000", kCardOutput + "9000"); }, QX_EPP_E_SAM_REFUSED, 2},
        {"transformation gives only a status word", [this] { answerCard(kCryptogram, "9000"); }, QX_EPP_E_SAM_REFUSED, 3},
        {"transit key refused", [this] { answerStatus("32", "A4"); }, QX_EPP_E_STATUS_A4, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        peer_->clearFrames();
        // The order matters: the default rules undo the previous case, the working card comes
        // next, and the case's own fault is laid over both.
        installDefaultRules();
        answerCard(kCryptogram, kCardOutput + "9000");
        c.arrange();
        char checkValue[9] = "old";
        EXPECT_EQ(QX_EPP_PinLoadWorkKey(4, 1, 2, kWrappedKey.c_str(), checkValue), c.result);
        const Commands sent = commands();
        const Commands expectedPrefix = samCommands(1);
        EXPECT_EQ(sent, Commands(expectedPrefix.begin(), expectedPrefix.begin() + c.commandsSent));
        EXPECT_STREQ(checkValue, "");
    }
}

TEST_F(SamDownloadTest, VerifiedNumberOfAnotherMasterKeyIsRefused) {
    char checkValue[9] = "old";
    // 0x4B belongs to master key 2, since 11 / 4 is 2, so master keys 0 and 3 do not match it. The
    // mismatch is found before the card is asked.
    EXPECT_EQ(QX_EPP_PinLoadWorkKey(4, 0, 0x4B, kWrappedKey.c_str(), checkValue), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_PinLoadWorkKey(4, 3, 0x4B, kWrappedKey.c_str(), checkValue), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(commands(), Commands{});
}

TEST_F(SamDownloadTest, KeysComeFromTheSettingsAndNeverReachTheLog) {
    const std::string logs = enableLogs(1);
    writeSettings("[DEBUGTRACE]\nDEBUG=1\n[NBQX]\nLOGPATH=" + logs +
                  "\n[QX_EPP]\nSamHostKey=0123456789ABCDEFFEDCBA9876543210\nTransitMasterKey=133457799BBCDFF1\n");
    // The challenge under the other host key, and the card's output under the
    // other transit key (the classic DES example).
    answerCard("3EB3B72576BBBE83", kCardOutput + "9000");
    char checkValue[9] = {};
    ASSERT_EQ(QX_EPP_PinLoadWorkKey(4, 1, 2, kWrappedKey.c_str(), checkValue), QX_EPP_OK);
    EXPECT_EQ(payloadsOf("32"), Commands{"01133457799BBCDFF1"});
    // 0102 is master key 1 and key number 2. The rest is the card's output under the transit key
    // from the settings, which shows that the configured key and not the default did the
    // encryption.
    EXPECT_EQ(payloadsOf("33"), Commands{"010285E813540F0AB405"});
    const std::string log = callLog();
    EXPECT_EQ(log.find("133457799BBCDFF1"), std::string::npos);
    // The whole 32 digits are searched for, because their second half equals the wrapped key,
    // which the log line does print as lpKey.
    EXPECT_EQ(log.find("0123456789ABCDEFFEDCBA9876543210"), std::string::npos);
}

TEST_F(SamDownloadTest, FailureLinesCarryTheirOwnLayout) {
    enableLogs(1);
    char checkValue[9] = {};
    answerStatus("48", "15");
    ASSERT_EQ(QX_EPP_PinLoadWorkKey(4, 1, 2, kWrappedKey.c_str(), checkValue), QX_EPP_E_SAM_NO_CHALLENGE);
    answerCard("0000000000000000", kCardOutput + "9000");
    ASSERT_EQ(QX_EPP_PinLoadWorkKey(4, 1, 2, kWrappedKey.c_str(), checkValue), QX_EPP_E_SAM_REFUSED);
    // The working card has to be put back, or the call would stop at the refused cryptogram and
    // not reach the transit key load.
    answerCard(kCryptogram, kCardOutput + "9000");
    answerStatus("32", "A4");
    ASSERT_EQ(QX_EPP_PinLoadWorkKey(4, 1, 2, kWrappedKey.c_str(), checkValue), QX_EPP_E_STATUS_A4);
    const std::string log = callLog();
    const std::string arguments = "[iKMode=4],[iMKeyNo=0x01],[iKeyNo=0x02],[lpKey=" + kWrappedKey + "]";
    EXPECT_NE(log.find("QX_EPP_PinLoadWorkKey:\t|   -4\t| " + arguments + "|\n"), std::string::npos);
    EXPECT_NE(log.find("QX_EPP_PinLoadWorkKey:\t-5\t| " + arguments + "|\n"), std::string::npos);
    EXPECT_NE(log.find("QX_EPP_PinLoadWorkKey:\t|   3\t| " + arguments + "\t|\t[cpExChk=]\t|\n"), std::string::npos);
}

}  // namespace
}  // namespace qxtest
