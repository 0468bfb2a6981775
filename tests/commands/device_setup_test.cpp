// SPDX-License-Identifier: Apache-2.0
// Terminal number, key codes, serial number and library version against a
// scripted pad: the exact frames, the access codes from the settings, and
// what is refused before anything goes out.
#include <cstring>
#include <filesystem>

#include "support/link_fixture.h"
#include "support/pad_script.h"

namespace qxtest {
namespace {

// A binary frame as the pad must see it: start byte, body, XOR of the body.
std::string BinaryFrame(const std::string &bodyHex) {
    std::string frame = "\x07";
    unsigned char sum = 0;
    // The check byte leaves out the start byte: the body 1C0A gives 07 1C 0A 16, as 1C ^ 0A = 16.
    for (const std::uint8_t byte : FromHex(bodyHex)) {
        frame += static_cast<char>(byte);
        sum ^= byte;
    }
    return frame + static_cast<char>(sum);
}

// 48 hex digits for 24 one-byte codes, the exact length WriteKeyValue accepts.
const std::string kKeyCodes = "303132333435363738392A2B0D081B2E4142434445464748";

class DeviceSetupTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // Scripts the terminal number read; tests of the binary frames replace this handler with
        // answerAll.
        peer_->setHandler(AnswerByCommand({{"38", "04" "1122334455667788"}}));
    }
};

TEST_F(DeviceSetupTest, TerminalNumberReadsOrWrites) {
    open();
    // The length decides: exactly 16 characters are written to the pad, and anything else, null
    // included, turns the call into a read with an empty payload. Hex digits are checked just for
    // a write, which is why 15 lower-case characters pass.
    const struct {
        const char *value;
        const char *traffic;
    } cases[] = {
        {nullptr, "38:"},
        {"", "38:"},
        {"123456789ABCDEF", "38:"},  // 15 characters read
        {"123456789ABCDEF0", "38:123456789ABCDEF0"},
        {"123456789abcdef", "38:"},  // lower case, but not 16 characters: a read
    };
    for (const auto &c : cases) {
        peer_->clearFrames();
        char number[17] = {};
        EXPECT_EQ(QX_EPP_TerminalNum(c.value, number), QX_EPP_OK) << c.traffic;
        // The buffer takes the pad's answer even after a write, not a copy of the value passed in.
        EXPECT_STREQ(number, "1122334455667788");
        EXPECT_EQ(Traffic(*peer_), std::vector<std::string>{c.traffic});
    }
}

TEST_F(DeviceSetupTest, TerminalNumberRefusalsAndFailures) {
    open();
    char number[17] = "untouched";
    EXPECT_EQ(QX_EPP_TerminalNum("123456789abcdef0", number), QX_EPP_E_NOT_HEX);
    EXPECT_EQ(QX_EPP_TerminalNum("", nullptr), QX_EPP_E_BAD_ARGUMENT);
    // Must come before the exchanges below, which do send frames.
    EXPECT_TRUE(peer_->frames().empty());
    peer_->setHandler(AnswerByCommand({{"38", "D5"}}));
    EXPECT_EQ(QX_EPP_TerminalNum("", number), QX_EPP_E_STATUS_D5);
    EXPECT_STREQ(number, "untouched");
    // An answer longer than the 8-byte number is no answer: nothing of it
    // reaches the buffer.
    peer_->setHandler(AnswerByCommand({{"38", "04" "1122334455667788" "99AABBCC"}}));
    // The 12 data bytes of this reply would take 24 hex digits and overrun the 20 characters. With
    // every byte set to '#' and no terminator, comparing the full size also catches a stray null.
    char guarded[20];
    std::memset(guarded, '#', sizeof guarded);
    EXPECT_EQ(QX_EPP_TerminalNum("", guarded), QX_EPP_E_NO_REPLY);
    EXPECT_EQ(std::string(guarded, sizeof guarded), std::string(sizeof guarded, '#'));
}

TEST_F(DeviceSetupTest, KeyCodeTableFrame) {
    open();
    peer_->answerAll(PtyPeer::Reply("04"));
    EXPECT_EQ(QX_EPP_WriteKeyValue(kKeyCodes.c_str()), QX_EPP_OK);
    // A table whose body XORs to 00 and holds the code 00 still goes out whole.
    const std::string zeroSum = "1D" + std::string(46, '0');
    // The command and access code give 1C ^ 51 ^ 58 ^ 4B ^ 43 = 1D, which the first code 1D
    // cancels, so the check byte is 00. Code that took the frame for a C string would stop at the
    // first 00.
    EXPECT_EQ(QX_EPP_WriteKeyValue(zeroSum.c_str()), QX_EPP_OK);
    const auto frames = peer_->frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], BinaryFrame("1C" "51584B43" + kKeyCodes));
    EXPECT_EQ(frames[1], BinaryFrame("1C" "51584B43" + zeroSum));
    // Start byte, command 1C, 4 access code bytes, 24 key codes and the check byte: 1 + 1 + 4 + 24
    // + 1 = 31.
    EXPECT_EQ(frames[1].size(), 31u);
    EXPECT_EQ(frames[1].back(), '\0');
}

TEST_F(DeviceSetupTest, KeyCodeTableRefusals) {
    open();
    peer_->answerAll(PtyPeer::Reply("04"));
    EXPECT_EQ(QX_EPP_WriteKeyValue(kKeyCodes.substr(0, 47).c_str()), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_WriteKeyValue((kKeyCodes + "0").c_str()), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_WriteKeyValue(nullptr), QX_EPP_E_BAD_ARGUMENT);
    // The length stays at 48, so the lower-case digit alone causes the refusal.
    EXPECT_EQ(QX_EPP_WriteKeyValue(("2a" + kKeyCodes.substr(2)).c_str()), QX_EPP_E_NOT_HEX);
    EXPECT_TRUE(peer_->frames().empty());
}

TEST_F(DeviceSetupTest, SerialNumberFrames) {
    open();
    peer_->answerAll(PtyPeer::Reply("04"));
    const struct {
        // Sent as 5A when its low 16 bits are 1 and as 00 when they are 0.
        int flag;
        // The length picks the encoding into 8 bytes: 16 characters are read as hex digits, 8 are
        // sent as their ASCII codes (SN000042 becomes 534E303030303432), and the other lengths
        // tried here send zeros without an error.
        const char *serial;
        std::string body;
    } cases[] = {
        {1, "0011223344556677", "0C" "51584E" "5A" "0011223344556677"},
        {0, "0011223344556677", "0C" "51584E" "00" "0011223344556677"},
        {0x10000, "SN000042", "0C" "51584E" "00" + AsciiHex("SN000042")},  // low 16 bits: 0
        {1, "123456789012", "0C" "51584E" "5A" "0000000000000000"},  // other lengths: zeros
        {1, "", "0C" "51584E" "5A" "0000000000000000"},
    };
    for (const auto &c : cases) {
        peer_->clearFrames();
        EXPECT_EQ(QX_EPP_WriteSerial(c.flag, c.serial), QX_EPP_OK) << c.serial;
        ASSERT_EQ(peer_->frames().size(), 1u);
        EXPECT_EQ(peer_->frames()[0], BinaryFrame(c.body)) << c.serial;
    }
    peer_->clearFrames();
    // With 16 characters the text counts as hex, so a bad digit is an error and does not fall back
    // to zeros.
    EXPECT_EQ(QX_EPP_WriteSerial(1, "001122334455667g"), QX_EPP_E_NOT_HEX);
    EXPECT_EQ(QX_EPP_WriteSerial(1, nullptr), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_TRUE(peer_->frames().empty());
}

TEST_F(DeviceSetupTest, AccessCodesComeFromTheSettings) {
    writeSettings("[QX_EPP]\nKeyCodeAccessCode=0A0B0C0D\nSerialAccessCode=010203\n");
    open();
    peer_->answerAll(PtyPeer::Reply("04"));
    EXPECT_EQ(QX_EPP_WriteKeyValue(kKeyCodes.c_str()), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_WriteSerial(0, "0011223344556677"), QX_EPP_OK);
    // A malformed code is refused rather than sent.
    writeSettings("[QX_EPP]\nKeyCodeAccessCode=0A0B0C\nSerialAccessCode=01020Z\n");
    // The new settings count at once, with the port still open. The key code access code is now 3
    // bytes instead of 4, and the serial one holds a Z; both give the bad argument result, not the
    // one for text that is not hex.
    EXPECT_EQ(QX_EPP_WriteKeyValue(kKeyCodes.c_str()), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_WriteSerial(0, "0011223344556677"), QX_EPP_E_BAD_ARGUMENT);
    const auto frames = peer_->frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], BinaryFrame("1C" "0A0B0C0D" + kKeyCodes));
    EXPECT_EQ(frames[1], BinaryFrame("0C" "010203" "00" "0011223344556677"));
}

TEST_F(DeviceSetupTest, BinaryFrameResults) {
    const struct {
        // What the pad sends back; an empty list is a pad that stays silent.
        std::vector<Chunk> answer;
        short result;
    } cases[] = {
        {{{PtyPeer::Reply("04")}}, QX_EPP_OK},
        {{{PtyPeer::Reply("15")}}, QX_EPP_E_BAD_ARGUMENT},
        {{{PtyPeer::Reply("C4")}}, QX_EPP_E_STATUS_C4},
        {{}, QX_EPP_E_NO_REPLY},
    };
    useVirtualTime();
    // Before open there is no port to write to, which is told apart from a pad that does not
    // answer.
    EXPECT_EQ(QX_EPP_WriteKeyValue(kKeyCodes.c_str()), QX_EPP_E_NOT_SENT);
    EXPECT_EQ(QX_EPP_WriteSerial(0, "SN000042"), QX_EPP_E_NOT_SENT);
    open();
    for (const auto &c : cases) {
        // The handler keeps a reference to the table entry, so no command may be sent once the
        // table is gone.
        peer_->setHandler([&c](const std::string &) { return c.answer; });
        EXPECT_EQ(QX_EPP_WriteKeyValue(kKeyCodes.c_str()), c.result);
        EXPECT_EQ(QX_EPP_WriteSerial(0, "SN000042"), c.result);
    }
}

TEST_F(DeviceSetupTest, NoLogLinesAndNoAccessCodesInTheTrace) {
    const std::string logs = enableLogs(11);
    open();
    peer_->answerAll(PtyPeer::Reply("04"));
    QX_EPP_WriteKeyValue(kKeyCodes.c_str());
    QX_EPP_WriteSerial(1, "0011223344556677");
    char path[128], version[32];
    QX_EPP_GetDLLVersion(path, version);
    const std::string lines = TodaysCallLog(logs);
    EXPECT_EQ(lines.find("WriteKeyValue"), std::string::npos);
    EXPECT_EQ(lines.find("WriteSerial"), std::string::npos);
    EXPECT_EQ(lines.find("GetDLLVersion"), std::string::npos);
    const std::string trace = TodaysTrace(logs);
    // Shows that the key code frame was traced at all; without it the searches below would pass on
    // an empty trace.
    EXPECT_NE(trace.find("Send[BCD]=07 1C "), std::string::npos) << trace;
    // Each code is looked for as text and as hex bytes, because the trace writes a frame both
    // ways.
    for (const char *code : {"QXKC", "51 58 4B 43", "QXN", "51 58 4E"}) {
        EXPECT_EQ(trace.find(code), std::string::npos) << code;
    }
}

TEST(LibraryVersion, PathAndVersionWithoutAPad) {
    char path[128] = {}, version[32] = {};
    ASSERT_EQ(QX_EPP_GetDLLVersion(path, version), QX_EPP_OK);
    // Has to be changed together with the library's version number.
    EXPECT_STREQ(version, "2.1.0.4");
    EXPECT_LT(std::strlen(path), 100u);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(QX_EPP_GetDLLVersion(nullptr, version), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_GetDLLVersion(path, nullptr), QX_EPP_E_BAD_ARGUMENT);
}

}  // namespace
}  // namespace qxtest
