// SPDX-License-Identifier: Apache-2.0
// `qx-epp trace decode` on the trace of a real session (Linux and Windows line
// ends), and the decoder's warnings on small hand-made traces.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/sim_process.h"
#include "tool_process.h"
#include "tool_workspace.h"
#include "trace_decoder.h"

namespace qxtest {
namespace {

// Both sides take the port from here: the workspace puts it in QX_EPP_PORT for the tool, and
// recordSession() passes it to the simulator's --port. If the two differed, the tool would look
// for a pad nobody started.
constexpr int kDecoderPort = 15;

// GoogleTest builds a new fixture for each test, so the folder, the environment and the trace
// start empty. The path recordSession() returns is good only while the fixture lives, since the
// workspace's destructor removes the folder.
class TraceOfARealSession : public ::testing::Test {
protected:
    // The library traces every frame into trace/ of the test's folder.
    ToolWorkspace workspace_{"trace", kDecoderPort, "[DEBUGTRACE]\nDEBUG=10\n[NBQX]\nLOGPATH=trace/\n"};
    // Must stay declared after workspace_: members are initialised in order of declaration, and
    // this one reads the finished workspace.
    const fs::path folder_ = workspace_.folder();

    // A field engineer's session: set-up, a refused and a good key ceremony,
    // a PIN entry, data, a MAC, the card and the keypad.
    fs::path recordSession() {
        // The workspace has set the environment by now, so the simulator inherits the run folder
        // the tool will look in. The pad ends its scope with this function; the decoding happens
        // afterwards, from the trace file alone.
        SimChild pad({"--port", std::to_string(kDecoderPort), "--no-pace"});
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and don't
        // compile in a function that returns a path.
        EXPECT_FALSE(pad.readUntil("ready").empty());
        workspace_.writeFile("master.key", kMasterKey);
        const std::string cryptogram = Cryptogram(kWorkingKey, kMasterKey);
        // The order matters. The first load-work must come before load-master to be refused for a
        // missing key, and the first "card on" before the slot is set to find no card; both exit
        // with 1 and give the decoder a failing status to explain. The sizes count too: the 480
        // digits for encrypt are expected in frames of 240, and the 10 digits for mac show up as
        // 16.
        const struct {
            std::string line;
            int exitStatus;
        } steps[] = {
            {"qx-epp info", 0},
            {"qx-epp init --clear-keys", 0},
            {"qx-epp load-work 1 0 " + cryptogram, 1},
            {"qx-epp load-master 1 @master.key", 0},
            {"qx-epp load-work --verify 1 0x44 " + cryptogram, 0},
            {"qx-epp encrypt --cbc --master 1 --work 0 --kind 2 " + std::string(480, 'A'), 0},
            {"qx-epp mac --mode 1 --master 1 --work 0 --kind 2 0102030405", 0},
            {"qx-epp card on", 1},
            {"qx-epp card slot --set 2 0x88", 0},
            {"qx-epp card on", 0},
            {"qx-epp card apdu 0084000008", 0},
            // The SAM card hands the key back in the clear: its answer stays masked.
            {"qx-epp load-work --sam 2 1 " + cryptogram.substr(0, 16), 0},
            {"qx-epp keypad --block 5 --enable 5", 0},
            {"qx-epp terminal --set 0102030405060708", 0},
        };
        for (const auto &step : steps) {
            const ToolRun run = RunTool(step.line);
            EXPECT_EQ(run.exitStatus, step.exitStatus) << step.line << "\n" << run.err;
        }
        // Runs beside the test instead of through RunTool, because the command waits for keys that
        // this same thread has to press on the simulated pad.
        ToolProcess pin("qx-epp pin --master 1 --work 0 --kind 2 --pan 4012345678909");
        // The keys may go out once the pad reports a running PIN entry, so its status is polled
        // every 20 ms. After 20 seconds the loop gives up without a failure of its own and leaves
        // the verdict to the exit status below.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pad.say("status").find("pin-entry=running") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Four digits are fewer than the six the entry allows (len=6 in the trace), so the confirm
        // key is needed to end it.
        pad.say("keys 1234");
        pad.say("key confirm");
        EXPECT_EQ(pin.finish().exitStatus, 0);
        // The log's full name isn't known here, so the first entry that starts with "Log" is
        // taken; rfind with position 0 tests just the prefix. If the trace folder doesn't exist,
        // the iterator throws and the test fails there.
        for (const auto &entry : fs::directory_iterator(folder_ / "trace")) {
            if (entry.path().filename().string().rfind("Log", 0) == 0) return entry.path();
        }
        ADD_FAILURE() << "no wire trace written";
        return {};
    }
};

TEST_F(TraceOfARealSession, NamesEveryCommandExplainsEveryStatusAndKeepsTheMasking) {
    const fs::path trace = recordSession();
    ASSERT_FALSE(trace.empty());
    // Checked on the raw trace first: if the key already stood there in the clear, the masking
    // checks on the decoded text would start from a bad input.
    ASSERT_EQ(ReadFile(trace).find(kMasterKey), std::string::npos);

    const ToolRun run = RunTool("qx-epp trace decode " + trace.string());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string &out = run.out;
    // Each pattern is searched for on its own, so their order here isn't tested. Where a reply
    // must follow its request directly, the pattern spans both with `\n.*`: the dot doesn't match
    // a line end, so the reply has to be on the very next line.
    const std::string expected[] = {
        R"(send 30 version\n)",
        R"(recv 04 success → 0 version="QX-EPP-SIM1\.00" serial=2612000100000000 further=0001)",
        R"(send 31 initialise clear all keys)",
        R"(send 46 DES parameter para=0 code=0x40 \(key loading: lengths from the keys\))",
        R"(send 33 working key master=1 work=0x00 \(working 0\) cryptogram=[0-9A-F]{32}\n.*recv A4 pad status A4 \(on the simulated pad: a key the command needs is missing\) → 3\n)",
        R"(send 32 master key key=0x01 \(master 1\) key digits=\*{32} \(masked\))",
        R"(send 33 working key master=1 work=0x44 \(working 0 of master 1, verified\))",
        "recv 04 success → 0 check value=" + CheckValue(FromHex(kWorkingKey)),
        R"(send 43 select keys master=1 work=0)",
        R"(send 46 DES parameter para=7 code=0x21 \(data mode: whole key, CBC\))",
        R"(send 36 encrypt digits=240\n.*recv 04 success → 0 digits=240)",
        R"(send 41 MAC digits=16\n.*recv 04 success → 0 mac=[0-9A-F]{16})",
        R"(send 49 card power up\n.*recv E0 pad status E0 \(on the simulated pad: no card in the slot\) → 7)",
        R"(send 59 set slot type slot=2 type=0x88)",
        R"(send 48 APDU apdu=0084000008 \(GET CHALLENGE\)\n.*recv 04 success → 0 data=[0-9A-F]{16} sw=9000)",
        R"(send 48 APDU apdu=0088010208[0-9A-F]{16} \(key transformation\)\n.*recv 04 success → 0 data=\*{16} \(masked\) sw=9000)",
        R"(send 32 master key key=0x02 \(master 2\) key digits=\*{16} \(masked\))",
        R"(send 45 keypad switch key '5'\n.*recv 04 success → 0 '5' now blocked)",
        R"('5' now enabled)",
        R"(send 38 terminal number write 0102030405060708)",
        R"(send 46 DES parameter para=4 code=0x10 \(PIN block format: ISO 9564 format 0\))",
        // Of the card number 4012345678909 the trace keeps the first six and last four digits.
        R"(send 34 card number account digits=401234\*\*\*890 \(masked\))",
        R"(send 45 keypad open for a PIN entry)",
        R"(send 35 PIN entry len=6 disp=1 mode=0 prom=0 timeout=30)",
        R"(key  03 end byte of the last reply, not a key)",
        R"(key  2A digit\n.*key  2A digit\n.*key  2A digit\n.*key  2A digit\n.*key  0D Confirm)",
        R"(send 42 read PIN block\n.*recv 04 success → 0 block=[0-9A-F]{16} \(PIN block format: ISO 9564 format 0\))",
        R"(send 45 keypad close)",
        R"(warnings: 0\n$)",
    };
    for (const std::string &pattern : expected) {
        EXPECT_TRUE(std::regex_search(out, std::regex(pattern))) << pattern << "\n" << out;
    }
    // Every frame named, every reply's status explained, no clear key anywhere.
    std::istringstream lines(out);
    // The patterns above prove that certain lines exist; this pass looks at the rest as well. A
    // recv line needs a two-digit status, some explanation and the library's result after the
    // arrow, which may be negative.
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" send ") != std::string::npos) {
            EXPECT_EQ(line.find("unknown command"), std::string::npos) << line;
        }
        if (line.find(" recv ") != std::string::npos) {
            EXPECT_TRUE(std::regex_search(line, std::regex(R"( recv [0-9A-F]{2} .+ → -?[0-9]+)"))) << line;
        }
    }
    EXPECT_EQ(out.find(kMasterKey), std::string::npos);

    // The same trace as the Windows DLL writes it ("\r\n"), and read from stdin, explains the same.
    std::string windows;
    for (const char c : ReadFile(trace)) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Binary mode keeps the "\r\n" pairs as they are. The temporary stream closes at the end of
    // the statement, so the file is complete before the tool reads it.
    std::ofstream(folder_ / "LogWindows.txt", std::ios::binary) << windows;
    // Equal output also means that the decoder must not print the name of its input.
    EXPECT_EQ(RunTool("qx-epp trace decode - < LogWindows.txt").out, out);

    const auto json = nlohmann::json::parse(RunTool("qx-epp --json trace decode " + trace.string()).out);
    EXPECT_EQ(json["result"], 0);
    EXPECT_EQ(json["warnings"], 0);
    // A lower bound, not an exact count: the fifteen commands send several frames each in places,
    // and their number may change without harm to the decoder.
    EXPECT_GT(json["frames"].get<int>(), 40);
}

// ---- Small traces that show what the decoder warns about ------------------------------

std::string Hex2(int value) {
    // Two digits and the closing zero fit. The mask keeps the low byte, so a length of 256 would
    // come out as "00"; the hand-made frames stay well below that.
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// One record as the library writes it: the text line, then the bytes in hex.
std::string Record(const char *direction, const std::string &bytes) {
    std::string hex;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The hex dump goes on in a new, indented line after each 40 bytes. The 59 bytes of the
        // version reply therefore span two lines, and the decoder has to join them again.
        if (i > 0 && i % 40 == 0) hex += "\r\n\t\t\t";
        hex += Hex2(static_cast<unsigned char>(bytes[i])) + " ";
    }
    const std::string stamp = "10:00:00:000  ";
    // A sent record ends with one line end, a received one with a blank line after it. The
    // std::string makes this a comparison of text, not of pointers.
    const std::string end = std::string(direction) == "Send" ? "\n" : "\n\n";
    return stamp + direction + "[ASC]=" + bytes + "\n" + stamp + direction + "[BCD]=" + hex + end;
}

// XOR over the bytes that the digit pairs stand for: "0130" gives 01 ^ 30 = "31". An odd last
// digit is ignored, and std::stoi throws on a pair that doesn't start with a hex digit.
std::string Checksum(const std::string &hex) {
    int sum = 0;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) sum ^= std::stoi(hex.substr(i, 2), nullptr, 16);
    return Hex2(sum);
}

// A request frame of command `command` (two hex digits) and its payload.
std::string Request(const std::string &command, const std::string &payload) {
    // The length counts the command byte and the payload bytes, not digits. Request("45", "B5")
    // has length 02 and checksum 02 ^ 45 ^ B5 = F2, so "0245B5F2" stands between the start and end
    // bytes.
    const std::string body = Hex2(static_cast<int>(payload.size() / 2) + 1) + command + payload;
    return Record("Send", "\x02" + body + Checksum(body) + "\x03");
}

// A reply as the library reads it: up to the checksum, `checksum` in place of the right one when given.
std::string Reply(const std::string &status, const std::string &data, const std::string &checksum = "") {
    // The status byte takes the place of the command in the length: Reply("04", "B5") becomes
    // "0204B5B3". No end byte follows; in a real trace it turns up as a record of its own, which
    // the decoder must not take for a key.
    const std::string body = Hex2(static_cast<int>(data.size() / 2) + 1) + status + data;
    return Record("Recv", "\x02" + body + (checksum.empty() ? Checksum(body) : checksum));
}

TEST(TraceDecoder, WarnsAboutDamagedFramesAndRepliesThatDoNotFitTheirRequest) {
    // 52 digits, the 26 data bytes a version reply must have. The first 28 are fourteen bytes of
    // 55, which is 'U' in ASCII, hence the row of U in the expected text.
    const std::string version = std::string(28, '5') + std::string(24, '0');
    struct Case {
        const char *what;
        std::string trace;
        std::string shown;    // a line of the explanation holds it
        std::string warning;  // a warning holds it; empty: no warning
    };
    // Hand-written frames split the literal after "\x02", because a hex escape swallows the hex
    // digits that follow it. In the reply cut short, length 1B is 27, the status and 26 data
    // bytes, but just 5 data bytes are there. In the unanswered request, the second send arrives
    // first, so the reply belongs to 5B and the warning to 30.
    const Case cases[] = {
        {"a sound exchange", Request("30", "") + Reply("04", version), "recv 04 success → 0 version=\"UUUUUUUUUUUUUU\"", ""},
        {"a wrong reply checksum", Request("30", "") + Reply("04", version, "00"), "recv 04 success",
         "reply's checksum 00 does not match"},
        {"a reply cut short", Request("30", "") + Record("Recv", "\x02" "1B04" + version.substr(0, 10)), "recv 04 success",
         "cut short: its length field announces 26 data bytes"},
        {"a reply that fits another command", Request("30", "") + Reply("04", "0188"), "recv 04 success",
         "carries 2 data bytes, not 26: it does not match its request"},
        {"a decryption that answers fewer digits", Request("37", std::string(32, '1')) + Reply("04", std::string(16, '2')),
         "send 37 decrypt digits=32", "not 16"},
        {"noise before the start byte", Request("5B", "") + Record("Recv", "\x7F\x7F" + std::string("\x02" "0104") + "05"),
         "recv 04 success → 0", "2 bytes of noise before the reply's start byte"},
        {"no start byte at all", Request("5B", "") + Record("Recv", "\x7F\x7F"), "no start byte in 2 bytes → 15",
         "the library returns 15"},
        {"a request never answered", Request("30", "") + Request("5B", "") + Reply("04", ""), "send 5B card power down",
         "no reply recorded to the 30 request"},
        {"a damaged request", Record("Send", "\x02" "013032" "\x03"), "send 30 version", "its checksum 32 does not match"},
        {"a request without its end byte", Record("Send", "\x02" "013031"), "send 30 version", "no end byte"},
        {"an unknown status", Request("30", "") + Reply("99", ""), "recv 99 pad status F7, or a status the library does not know → 87", ""},
        {"a key switch", Request("45", "B5") + Reply("04", "B5"), "recv 04 success → 0 '5' now blocked", ""},
        {"a binary frame, its access code masked", Record("Send", "\x07\x0C***\x5A" + std::string(8, '\x11') + "\x47") + Reply("04", ""),
         "binary 0C serial number, access code masked, mode=5A serial=1111111111111111", ""},
        {"plain-text keys", Request("45", "03") + Reply("04", "") + Record("Recv", "\x03") + Record("Recv", "1") +
                                Record("Recv", "\x1B"),
         "key  31 '1'", ""},
        {"a line the trace does not know", "10:00:00:000  port 3: no such device\n", "note port 3: no such device", ""},
    };
    for (const Case &c : cases) {
        // Adds the case's name to a failure message, since the cases share the same checks.
        SCOPED_TRACE(c.what);
        int warnings = 0;
        const std::vector<std::string> lines = qxtool::DecodeTrace(c.trace, &warnings);
        std::string text;
        for (const std::string &line : lines) text += line + "\n";
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        // A sound case must give no warning at all. A damaged one needs at least one, as a single
        // fault may be reported in more than one way, and its text must be in the output, not just
        // in the count.
        if (c.warning.empty()) {
            EXPECT_EQ(warnings, 0) << text;
        } else {
            EXPECT_GE(warnings, 1);
            EXPECT_NE(text.find("warning: "), std::string::npos) << text;
            EXPECT_NE(text.find(c.warning), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace qxtest
