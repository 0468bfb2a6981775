// SPDX-License-Identifier: Apache-2.0
// Replies that cannot be the running command's: a reply of a length its
// command never has, a parameter reply that comes after its time-out, a
// reply whose checksum does not match (a reply cut short and completed by
// key reports). None of them may pass for success.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/last_error.h"
#include "support/link_fixture.h"
#include "support/pad_script.h"

namespace qxtest {
namespace {

// The output buffer a call gets, filled with a mark so that any byte the
// call writes shows.
constexpr std::size_t kOutputSize = 600;
const std::string kUntouched(kOutputSize, 'Z');

// The reply frame for `statusAndData` with its checksum characters replaced.
std::string WithWrongSum(const std::string &statusAndData) {
    std::string frame = ScriptedPeer::Reply(statusAndData);
    const std::size_t sumAt = frame.size() - 3;  // two checksum characters, then the end byte
    frame[sumAt] = frame[sumAt] == '0' ? '1' : '0';
    return frame;
}

struct ShapeCase {
    const char *name;
    const char *command;  // the command answered with the wrong shape
    std::string reply;    // status and data
    std::function<short(char *)> call;
    // The output is emptied, as these calls define their failures; otherwise untouched.
    bool emptied = false;
};

// Each call whose reply has a known shape, answered with data of another
// length (or none where it needs some): -8, and the outputs are as they were
// (the key loads and a single MAC command empty their output on every
// failure, as they always have).
TEST_F(LinkTest, AReplyOfAnotherShapeIsNoReply) {
    const std::string data16 = "0123456789ABCDEF";
    const ShapeCase cases[] = {
        {"encrypt: no data", "36", "04", [&](char *out) { return QX_EPP_PinAdd(9, 0, data16.c_str(), out); }},
        {"encrypt: one block short", "36", "04" + data16,
         [&](char *out) { return QX_EPP_PinAdd(1, 0, (data16 + data16).c_str(), out); }},
        {"decrypt: no data", "37", "04", [&](char *out) { return QX_EPP_PinUnAdd(1, 0, data16.c_str(), out); }},
        {"MAC: no data", "41", "04", [&](char *out) { return QX_EPP_PinCalMAC(1, 1, data16.c_str(), out); }, true},
        {"MAC: half a MAC", "41", "0401234567", [&](char *out) { return QX_EPP_PinCalMAC(1, 3, "12", out); }, true},
        {"PIN block: no data", "42", "04", [](char *out) { return QX_EPP_PinReadPin(0, out); }},
        {"terminal number: none", "38", "04", [](char *out) { return QX_EPP_TerminalNum("", out); }},
        {"terminal number written: short", "38", "041122",
         [](char *out) { return QX_EPP_TerminalNum("1122334455667788", out); }},
        {"version: no data", "30", "04", [](char *out) { return QX_EPP_PinReadVersion(out, out + 100, out + 200); }},
        {"APDU: no status word", "48", "0490", [](char *out) { return QX_EPP_ICControl("0084000008", out); }},
        {"slot type: one byte", "5A", "0401", [](char *out) { return QX_EPP_ReadICType(1, out); }},
        {"verified master key: no check value", "32", "04",
         [&](char *out) { return QX_EPP_PinLoadMasterKey(1, 0x41, data16.c_str(), out); }, true},
        {"verified working key: short check value", "33", "041234",
         [&](char *out) { return QX_EPP_PinLoadWorkKey(1, 1, 0x45, data16.c_str(), out); }, true},
        {"key switch: no byte", "45", "04", [](char *) { return QX_EPP_OpenKeyVoic(0xB1); }},
        {"key switch: two bytes", "45", "04B1B1", [](char *) { return QX_EPP_OpenKeyVoic(0xB1); }},
        // Commands answered without data: data is someone else's reply.
        {"DES parameter", "46", "04" + data16, [](char *) { return QX_EPP_SetDesPara(7, 0x10); }},
        {"initialisation", "31", "0400", [](char *) { return QX_EPP_PinInitialization(0); }},
        {"key selection", "43", "0400", [](char *) { return QX_EPP_ActivWorkPin(1, 2); }},
        {"card number", "34", "0400", [](char *) { return QX_EPP_PinLoadCardNo("6225880123456789"); }},
        {"PIN entry start", "35", "0400", [](char *) { return QX_EPP_PinStartAdd(4, 1, 0, 0, 30); }},
        {"slot type set", "59", "0400", [](char *) { return QX_EPP_SetICType(1, 0x88); }},
        {"power down", "5B", "0400", [](char *) { return QX_EPP_ICDownPower(); }},
        {"key-code table", "1C", "0400", [](char *) { return QX_EPP_WriteKeyValue(std::string(48, '3').c_str()); }},
    };
    open();
    for (const ShapeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A binary frame has no command field: the pad's answer goes to any request.
        const std::string command = c.command;
        peer_->setHandler([&c, &command](const std::string &frame) -> std::vector<Chunk> {
            const bool binary = !frame.empty() && frame[0] == '\x07';
            const bool wanted = binary ? command == "1C" : ScriptedPeer::CommandOf(frame) == command;
            return {{ScriptedPeer::Reply(wanted ? c.reply : "04")}};
        });
        std::string out = kUntouched;
        EXPECT_EQ(c.call(out.data()), QX_EPP_E_NO_REPLY);
        if (c.emptied) {
            EXPECT_EQ(out[0], '\0');
        } else {
            EXPECT_EQ(out, kUntouched);
        }
        EXPECT_NE(LastError().find("taken for no reply"), std::string::npos) << LastError();
    }
}

// Replies whose value is defined as their first digits: a pad that answers
// more gives the value and success (a MAC and a PIN block are 16 digits, a
// check value 8, whatever follows).
TEST_F(LinkTest, AReplyLongerThanItsValueIsReadByItsStart) {
    const std::string data16 = "0123456789ABCDEF";
    const std::string value = "89ABCDEF01234567";
    const struct {
        const char *name;
        const char *command;
        std::function<short(char *)> call;
        std::string expected;
    } cases[] = {
        {"MAC", "41", [&](char *out) { return QX_EPP_PinCalMAC(1, 1, data16.c_str(), out); }, value},
        {"PIN block", "42", [](char *out) { return QX_EPP_PinReadPin(0, out); }, value},
        {"verified master key's check value", "32",
         [&](char *out) { return QX_EPP_PinLoadMasterKey(1, 0x41, data16.c_str(), out); }, value.substr(0, 8)},
    };
    open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string command = c.command;
        peer_->setHandler([&](const std::string &frame) -> std::vector<Chunk> {
            const bool wanted = ScriptedPeer::CommandOf(frame) == command;
            return {{ScriptedPeer::Reply(wanted ? "04" + value + "1122" : "04")}};
        });
        char out[64] = {};
        EXPECT_EQ(c.call(out), 0) << LastError();
        EXPECT_EQ(std::string(out), c.expected);
    }
}

// A parameter command answered after its time-out: before, its reply came
// during the data command's wait and was taken for the data's answer, so the
// call reported success with no data. Now the failed parameter ends the call;
// and when its reply comes during a later call's wait, that reply's shape
// gives it away.
class LateReplyTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        useVirtualTime();
    }

    // The pad answers parameter `latePayload` 2.5 s late (after its 2 s), every
    // other parameter at once, and the data and MAC commands not at all: what
    // comes during their wait is the late reply.
    void answerParameterLate(const std::string &latePayload) {
        peer_->setHandler([latePayload](const std::string &frame) -> std::vector<Chunk> {
            const std::string command = ScriptedPeer::CommandOf(frame);
            if (command != "46") return {};
            return {{ScriptedPeer::Reply("04"), ScriptedPeer::PayloadOf(frame) == latePayload ? 2500 : 0}};
        });
    }
};

TEST_F(LateReplyTest, ALateParameterReplyIsNeverTheDataReply) {
    const std::string data(240, '5');
    const struct {
        const char *name;
        std::string latePayload;
        std::function<short(char *)> call;
        std::vector<std::string> traffic;
    } cases[] = {
        {"encryption, key kind late", "0130", [&](char *out) { return QX_EPP_PinAdd(2, 0, data.c_str(), out); },
         {"46:0130"}},
        {"encryption, mode late", "0720", [&](char *out) { return QX_EPP_PinAdd(2, 0, data.c_str(), out); },
         {"46:0130", "46:0720"}},
        {"decryption, key kind late", "0120", [&](char *out) { return QX_EPP_PinUnAdd(1, 1, data.c_str(), out); },
         {"46:0120"}},
        {"MAC, algorithm late", "0601", [&](char *out) { return QX_EPP_PinCalMAC(2, 1, data.c_str(), out); },
         {"46:0601"}},
        {"MAC, key kind late", "0130", [&](char *out) { return QX_EPP_PinCalMAC(2, 1, data.c_str(), out); },
         {"46:0601", "46:0130"}},
        {"PIN block, key kind late", "0130", [](char *out) { return QX_EPP_PinReadPin(2, out); }, {"46:0130"}},
        {"master key, load mode late", "0030",
         [](char *out) { return QX_EPP_PinLoadMasterKey(2, 3, "0123456789ABCDEFFEDCBA9876543210", out); },
         {"46:0030"}},
        {"verified working key, check-value parameter late", "0505",
         [](char *out) { return QX_EPP_PinLoadWorkKey(2, 1, 0x45, "0123456789ABCDEFFEDCBA9876543210", out); },
         {"46:0505"}},
    };
    open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answerParameterLate(c.latePayload);
        peer_->clearFrames();
        std::string out = kUntouched;
        EXPECT_EQ(c.call(out.data()), QX_EPP_E_NO_REPLY);
        EXPECT_EQ(Traffic(*peer_), c.traffic);
        EXPECT_TRUE(out == kUntouched || out[0] == '\0') << out.substr(0, 40);
        virtualClock_->advance(10'000);  // the late reply arrives; the next request discards it
    }
}

TEST_F(LateReplyTest, ALateReplyDuringTheNextCallsWaitIsNoReply) {
    answerParameterLate("0720");
    open();
    EXPECT_EQ(QX_EPP_SetDesPara(7, 0x20), QX_EPP_E_NO_REPLY);
    // Encryption with the parameters as set sends the data at once; the
    // parameter's reply, no data, arrives during its wait.
    std::string out = kUntouched;
    EXPECT_EQ(QX_EPP_PinAdd(9, 0, "0123456789ABCDEF", out.data()), QX_EPP_E_NO_REPLY);
    EXPECT_EQ(out, kUntouched);
    EXPECT_EQ(Traffic(*peer_), (std::vector<std::string>{"46:0720", "36:0123456789ABCDEF"}));
}

// The checksum of a reply is taken as it comes unless CheckReplySum=1 asks
// for it to be checked; either way a mismatch is said in the wire trace and
// in QX_EPP_LastErrorText.
class ReplySumTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        useVirtualTime();
    }

    std::string settingsWith(const std::string &checkSetting) {
        const std::string logs = (folder_ / "logs").string() + "/";
        writeSettings("[DEBUGTRACE]\nDEBUG=10\n[NBQX]\nLOGPATH=" + logs + "\n[QX_EPP]\n" + checkSetting + "\n");
        return logs;
    }
};

// A terminal number reply cut after nine digits and completed by key
// reports of the plain-text keypad ('1' to '7' as data, '8' '9' as the sum).
std::vector<Chunk> CutReplyCompletedByKeys() {
    std::vector<Chunk> chunks{{"\x02" "0904" "000000000"}};
    for (char key = '1'; key <= '9'; ++key) chunks.push_back({std::string(1, key), 30});
    return chunks;
}

TEST_F(ReplySumTest, AMismatchIsSaidAndRefusedOnlyWhenAskedFor) {
    const std::string number = "1122334455667788";
    const struct {
        const char *name;
        const char *setting;
        std::vector<Chunk> answer;
        short result;
        std::string output;
        const char *said;  // in the last error text and the trace; "" for nothing
    } cases[] = {
        {"right sum, checked", "CheckReplySum=1", {{ScriptedPeer::Reply("04" + number)}}, QX_EPP_OK, number, ""},
        {"wrong sum, by default", "", {{WithWrongSum("04" + number)}}, QX_EPP_OK, number, "does not match its content"},
        {"wrong sum, not checked", "CheckReplySum=0", {{WithWrongSum("04" + number)}}, QX_EPP_OK, number,
         "does not match its content"},
        {"wrong sum, checked", "CheckReplySum=1", {{WithWrongSum("04" + number)}}, QX_EPP_E_NO_REPLY, "untouched",
         "does not match its content: the reply is refused"},
        {"cut reply completed by keys, by default", "", CutReplyCompletedByKeys(), QX_EPP_OK, "0000000001234567",
         "does not match its content"},
        {"cut reply completed by keys, checked", "CheckReplySum=1", CutReplyCompletedByKeys(), QX_EPP_E_NO_REPLY, "untouched",
         "does not match its content: the reply is refused"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logs = settingsWith(c.setting);
        peer_->setHandler([&c](const std::string &) { return c.answer; });
        open();
        char out[17] = "untouched";
        EXPECT_EQ(QX_EPP_TerminalNum("", out), c.result);
        EXPECT_STREQ(out, c.output.c_str());
        const std::string said = std::string("checksum of the reply to command 38 ") + c.said;
        const std::string trace = TodaysTrace(logs);
        if (*c.said != '\0') {
            EXPECT_NE(LastError().find(said), std::string::npos) << LastError();
            EXPECT_NE(trace.find(said), std::string::npos) << trace;
        } else {
            EXPECT_EQ(LastError().find("checksum"), std::string::npos) << LastError();
            EXPECT_EQ(trace.find("checksum"), std::string::npos) << trace;
        }
        QX_EPP_CloseCom();
        std::filesystem::remove_all(logs);
        virtualClock_->advance(10'000);
    }
}

// The binary frames' replies are checked the same way.
TEST_F(ReplySumTest, ABinaryFramesReplyWithAWrongSumIsRefusedWhenAskedFor) {
    settingsWith("CheckReplySum=1");
    peer_->answerAll(WithWrongSum("04"));
    open();
    EXPECT_EQ(QX_EPP_WriteKeyValue(std::string(48, '3').c_str()), QX_EPP_E_NO_REPLY);
    EXPECT_NE(LastError().find("checksum of the reply to command 1C"), std::string::npos) << LastError();
}

}  // namespace
}  // namespace qxtest
