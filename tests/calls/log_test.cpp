// SPDX-License-Identifier: Apache-2.0
// The call log and the wire trace: levels, file names, formats and masking.
#include <functional>
#include <regex>

#include "calls/call_log.h"
#include "link/comm_port.h"
#include "support/link_fixture.h"

namespace qxtest {
namespace {

// Switches logging on at some level, makes library calls against a scripted peer, then searches
// the day's call log and wire trace for the text they should hold. enableLogs comes before open,
// because the line for opening the port is itself checked, and it returns the folder that
// TodaysCallLog and TodaysTrace read back. The two table-driven tests delete that folder between
// rounds, so that a match belongs to the current round. The TraceRecords tests need no port and
// format a frame directly through SentRecord.
int CountOf(const std::string &text, const std::string &what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

class LogTest : public LinkTest {};

TEST_F(LogTest, LevelsChooseFilesAndLines) {
    // Among these levels the call log is on at 1 and 11 and the trace from 10 to 13, so 12 and 13
    // do not bring the call log back.
    const struct {
        int level;
        bool callLog;
        bool trace;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, false}, {5, false, false},
                 {10, false, true}, {11, true, true},  {12, false, true}, {13, false, true}};
    peer_->answerAll(PtyPeer::Reply("04" + std::string(52, '0')));
    for (const auto &c : cases) {
        const std::string logs = enableLogs(c.level);
        open();
        char version[65], serial[33], more[9];
        ASSERT_EQ(QX_EPP_PinReadVersion(version, serial, more), QX_EPP_OK);
        QX_EPP_CloseCom();
        const std::string lines = TodaysCallLog(logs);
        EXPECT_EQ(CountOf(lines, "QX_EPP_OpenCom:"), c.callLog ? 1 : 0) << c.level;
        EXPECT_EQ(CountOf(lines, "QX_EPP_PinReadVersion:"), c.callLog ? 1 : 0) << c.level;
        const std::string records = TodaysTrace(logs);
        EXPECT_EQ(CountOf(records, "Send[ASC]="), c.trace ? 1 : 0) << c.level;
        EXPECT_EQ(CountOf(records, "Recv[ASC]="), c.trace ? 1 : 0) << c.level;
        std::filesystem::remove_all(logs);
    }
}

TEST_F(LogTest, LineFormats) {
    const std::string logs = enableLogs(11);
    open();
    peer_->answerAll(PtyPeer::Reply("04"));
    QX_EPP_SetDesPara(5, 5);
    const std::string lines = TodaysCallLog(logs);
    const std::regex open(R"(\d\d:\d\d:\d\d:\d\d\d    QX_EPP_OpenCom:\t\t\|   0\t\| \[iPort=7\],\[lBaud=9600\]\t\|\n\n)");
    EXPECT_TRUE(std::regex_search(lines, open)) << lines;
    // The parameter line has no line feed of its own: the log adds one.
    const std::regex para(R"(    QX_EPP_SetDesPara:\t\|   0\t\| \[iPara=0x05\],\[iFCode=0x05\]\t\|\n$)");
    EXPECT_TRUE(std::regex_search(lines, para)) << lines;
    const std::string records = TodaysTrace(logs);
    // Length 03 counts the command byte 46 and two parameter bytes, and the check digits are 03 ^
    // 46 ^ 05 ^ 05 = 45. The BCD line lists the same characters as hex codes.
    const std::regex sent(R"(\d\d:\d\d:\d\d:\d\d\d  Send\[ASC\]=\x02)" "0346050545" R"(\x03\n)"
                          R"(\d\d:\d\d:\d\d:\d\d\d  Send\[BCD\]=02 30 33 34 36 30 35 30 35 34 35 03 \n)");
    EXPECT_TRUE(std::regex_search(records, sent)) << records;
    // The reply is traced without its end byte 03: start byte, length 01, status 04, check 01 ^ 04
    // = 05.
    const std::regex received(R"(Recv\[BCD\]=02 30 31 30 34 30 35 \n\n)");
    EXPECT_TRUE(std::regex_search(records, received)) << records;
}

TEST_F(LogTest, KeyMaterialIsMaskedInTheTrace) {
    const std::string logs = enableLogs(10);
    open();
    peer_->answerAll(PtyPeer::Reply("04"));
    qx::CommPort &port = qx::CommPort::Instance();
    // The trace masks what the command that sends a frame names as secret.
    const std::string load = "\x02" "0932" "03" "0123456789ABCDEF" "00" "\x03";
    // Offsets count characters from the start byte: 1 for it, 4 for 0932 and 2 for 03 make 7,
    // where the 16 key digits begin.
    const qx::SecretSpan key[] = {{.offset = 7, .length = 16}};
    port.Write(reinterpret_cast<const std::uint8_t *>(load.data()), static_cast<int>(load.size()), key);
    std::string keyCodes = "\x07\x1C" "QXKC";
    keyCodes += std::string(25, '\x31');
    const qx::SecretSpan accessCode[] = {{.offset = 2, .length = 4}};
    port.Write(reinterpret_cast<const std::uint8_t *>(keyCodes.data()), static_cast<int>(keyCodes.size()),
               accessCode);
    const std::string records = TodaysTrace(logs);
    // The literal is split after \x02 because a hex escape would swallow the digits that follow
    // it.
    EXPECT_NE(records.find("Send[ASC]=\x02" "093203****************00\x03"), std::string::npos) << records;
    EXPECT_NE(records.find("02 30 39 33 32 30 33 2A 2A"), std::string::npos);
    EXPECT_EQ(records.find("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(records.find("QXKC"), std::string::npos);
    EXPECT_NE(records.find("07 1C 2A 2A 2A 2A 31"), std::string::npos);
}

// Each command that carries a secret names it, and the trace masks exactly
// that: the key field of a master key load, the access codes of the binary
// frames, the key a SAM card hands back - and nothing of other replies.
TEST_F(LogTest, CommandsNameTheSecretsTheTraceMasks) {
    const std::string logs = enableLogs(10);
    open();
    // Parameters are answered as the pad answers them, everything else with data.
    peer_->setHandler([](const std::string &frame) {
        return std::vector<Chunk>{
            {PtyPeer::Reply(PtyPeer::CommandOf(frame) == "46" ? "04" : "04" "1122334455667788" "9000")}};
    });
    char check[9], answer[509];
    const struct {
        const char *name;
        std::function<void()> call;
        // Text the trace must hold after the call. For the master key, 0A counts command 32, key
        // number 03 and 8 key bytes, and 3B is the XOR of all of them, so the check digits are
        // those of the real key and not of the asterisks. The two ICControl cases get the same
        // reply: the APDU sent decides whether it is masked.
        std::string record;
    } cases[] = {
        {"master key", [&] { QX_EPP_PinLoadMasterKey(1, 3, "0123456789ABCDEF", check); },
         "Send[ASC]=\x02" "0A3203****************3B\x03\n"},
        {"key-code table", [] { QX_EPP_WriteKeyValue(std::string(48, '3').c_str()); },
         "Send[BCD]=07 1C 2A 2A 2A 2A 33 33 "},
        {"serial number", [] { QX_EPP_WriteSerial(1, "0011223344556677"); }, "Send[BCD]=07 0C 2A 2A 2A 5A 00 11 "},
        {"key transformation", [&] { QX_EPP_ICControl("0088010008" "0123456789ABCDEF", answer); },
         "Recv[ASC]=\x02" "0B04****************900017\n"},
        {"another APDU", [&] { QX_EPP_ICControl("0084000008", answer); },
         "Recv[ASC]=\x02" "0B041122334455667788900017\n"},
    };
    for (const auto &c : cases) {
        // The library makes the folder again when it next writes, so deleting it leaves just this
        // call's record to search.
        std::filesystem::remove_all(logs);
        c.call();
        const std::string records = TodaysTrace(logs);
        EXPECT_NE(records.find(c.record), std::string::npos) << c.name << "\n" << records;
    }
}

TEST(TraceRecords, HexLinesHoldFortyBytes) {
    std::vector<std::uint8_t> frame(45, 0x41);
    const std::string record = qx::SentRecord(frame.data(), 45, "T  ");
    std::string hex40;
    for (int i = 0; i < 40; ++i) hex40 += "41 ";
    // 45 bytes split into 40 and 5. The break is a carriage return, a line feed and three tabs,
    // while the record itself ends in a bare line feed.
    EXPECT_NE(record.find("T  Send[BCD]=" + hex40 + "\r\n\t\t\t41 41 41 41 41 \n"), std::string::npos) << record;
}

// Found by fuzzing: an empty frame once handed a null pointer to strnlen.
TEST(TraceRecords, EmptyFrameGivesEmptyLines) {
    // data() of an empty vector may be null, so this passes a null pointer together with length 0.
    const std::vector<std::uint8_t> none;
    EXPECT_EQ(qx::SentRecord(none.data(), 0, "T  "), "T  Send[ASC]=\nT  Send[BCD]=\n");
}

TEST_F(LogTest, FolderWithoutFinalSeparatorIsAPrefix) {
    const std::string prefix = (folder_ / "deep" / "logs").string();
    writeSettings("[DEBUGTRACE]\nDEBUG=1\n[NBQX]\nLOGPATH=" + prefix + "\n");
    QX_EPP_CloseCom();
    EXPECT_TRUE(std::filesystem::is_directory(prefix));
    // Plain string joining, not a path separator: the file lies beside the folder, as
    // deep/logsPara..., although the folder logs is created too.
    EXPECT_NE(ReadFile(prefix + DayName("Para", "log")).find("QX_EPP_CloseCom:"), std::string::npos);
}

TEST_F(LogTest, AFolderLongerThanTheRegistrysOldLimitIsUsedWhole) {
    // Two names of 200 characters, since Linux file systems commonly limit a single name to 255.
    const std::filesystem::path logs = folder_ / std::string(200, 'a') / std::string(200, 'b') / "logs";
    ASSERT_GT(logs.string().size(), 400u);
    writeSettings("[DEBUGTRACE]\nDEBUG=1\n[NBQX]\nLOGPATH=" + logs.string() + "/\n");
    QX_EPP_CloseCom();
    EXPECT_NE(ReadFile(logs / DayName("Para", "log")).find("QX_EPP_CloseCom:"), std::string::npos);
}

TEST_F(LogTest, UnwritableFolderNeverFailsACall) {
    // Folders cannot be created under /proc, even by root, and level 11 makes both the call log
    // and the trace try.
    writeSettings("[DEBUGTRACE]\nDEBUG=11\n[NBQX]\nLOGPATH=/proc/no/such/folder/\n");
    EXPECT_EQ(QX_EPP_CloseCom(), QX_EPP_OK);
    open();
    peer_->answerAll(PtyPeer::Reply("04"));
    EXPECT_EQ(QX_EPP_SetDesPara(1, 1), QX_EPP_OK);
}

}  // namespace
}  // namespace qxtest
