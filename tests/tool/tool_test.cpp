// SPDX-License-Identifier: Apache-2.0
// qx-epp as a field engineer types it, against the qx-epp-sim program: every
// command line runs through a shell, the pad's keys are pressed through the
// simulator's control interface, and OpenSSL checks what the pad computed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pty.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "QX_EPP_API.h"
#include "e2e/sim_process.h"
#include "tool_process.h"
#include "tool_workspace.h"

namespace qxtest {
namespace {

// Runs the tool's command lines against a simulated pad and compares exit status, printed text and
// the pad's own state. The fixture starts a simulator per test; tests that need keys call
// loadKeys() first, and expected ciphertexts, MACs and check values are computed on the test's
// side from the clear keys. Where keys are pressed, the tool runs alongside the test, which waits
// for the pad's status line before it goes on. The exit statuses are 0 for success, 1 for a failed
// library call or PIN entry, 2 for a usage error and 130 after Ctrl-C.
constexpr int kToolPort = 13;
// Thirteen digits: a PIN block uses the first twelve, 401234567890, and leaves out the last one,
// 9.
const std::string kPan = "4012345678909";

// The value after "label: " on stdout.
std::string Value(const std::string &out, const std::string &label) {
    const std::size_t at = out.find(label + ": ");
    // A missing label gives an empty string, so the caller's comparison fails instead of substr()
    // throwing.
    if (at == std::string::npos) return {};
    // The 2 skips the colon and the blank: in "data: 4E6F" the label is found at 0 and the value
    // starts at 0 + 4 + 2 = 6.
    const std::size_t from = at + label.size() + 2;
    // Without a newline after the value, find() gives npos; the count is then far too large and
    // substr() stops at the end of the text.
    return out.substr(from, out.find('\n', from) - from);
}

// Starts the command line on a new terminal of its own (its stdin, stdout and
// stderr), as a user's shell would; `terminal` is the other end.
pid_t StartOnTerminal(const std::string &line, int &terminal) {
    // forkpty() makes the new terminal the child's controlling one, so a Ctrl-C byte written to
    // `terminal` can reach the tool as it would from a keyboard.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        const std::string path = ToolProcess::ProgramFolder().string() + ":" + std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
        // With exec the tool takes over the shell's process, so the pid returned here is the
        // tool's and waitpid() on it gives the tool's own status.
        execl("/bin/sh", "sh", "-c", ("exec " + line).c_str(), static_cast<char *>(nullptr));
        // Reached when the shell could not be started. Returning instead would let the child run
        // the rest of the test a second time.
        _exit(127);
    }
    return pid;
}

// Gives every test its own workspace, named after the test, and its own simulator process on
// kToolPort. Within one test the pad keeps its state from command to command, and several tables
// below depend on that.
class ToolAgainstPad : public ::testing::Test {
protected:
    void SetUp() override {
        workspace_ = std::make_unique<ToolWorkspace>(
            ::testing::UnitTest::GetInstance()->current_test_info()->name(), kToolPort, "");
        pad_ = std::make_unique<SimChild>(std::vector<std::string>{"--port", std::to_string(kToolPort), "--no-pace"});
        // A command run before the simulator is ready might find no pad on the port. A fatal
        // failure here makes googletest skip the test body, while TearDown() still runs.
        ASSERT_FALSE(pad_->readUntil("ready").empty());
    }
    void TearDown() override {
        // The reverse of SetUp(): the simulator ends before the workspace it was started in goes
        // away.
        pad_.reset();
        workspace_.reset();
    }

    // Readable by the owner alone unless a test asks for more, because the tool refuses a key file
    // that others can reach. Tests of that refusal pass a wider mode.
    void writeFile(const std::string &name, const std::string &text,
                   fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
        workspace_->writeFile(name, text, mode);
    }

    // The key ceremony's result, for the tests that need keys in the pad.
    void loadKeys() {
        writeFile("master.key", kMasterKey);
        // The master key has to be in the pad first: the working key travels encrypted under it,
        // and the pad needs it to recover the clear key.
        ASSERT_EQ(RunTool("qx-epp load-master 1 @master.key").exitStatus, 0);
        ASSERT_EQ(RunTool("qx-epp load-work 1 0 " + Cryptogram(kWorkingKey, kMasterKey)).exitStatus, 0);
    }

    // Waits until the pad's status line holds `text`.
    bool waitForPad(const std::string &text) {
        // Measured on the steady clock, so a change of the system time neither shortens nor
        // stretches the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // The status is asked for afresh in each round. A text that names several fields
            // matches only when they stand in the line in that order, as in "keypad=closed
            // pin-entry=idle digits=0".
            if (pad_->say("status").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::unique_ptr<ToolWorkspace> workspace_;
    std::unique_ptr<SimChild> pad_;
};

// ---- One pad, one command after another -------------------------------------------

TEST_F(ToolAgainstPad, DeviceCardAndSoftwareDesCommands) {
    // The rows share one pad and their order matters: the terminal number set by one row is read
    // back by the next, and the card commands fail until a row has selected slot 2.
    struct Case {
        std::string line;
        int exitStatus;
        std::string expected;  // a regular expression stdout must hold
    };
    // Two kinds of refusal are kept apart. A terminal number with 0x in front is a usage error,
    // status 2, although parameter values are written that way; parameter 4 with 0x99 is well
    // formed and fails in the library call, status 1. The APDU with blanks is quoted so that the
    // shell passes it as one argument.
    const Case cases[] = {
        {"qx-epp info", 0, "version: QX-EPP-SIM1.00\nserial: 2612000100000000\nfurther data: 0001\nterminal number: 0{16}\nlibrary version: 2\\.1\\.0\\.4\nlibrary path: /.*libQX_EPP_API\\.so"},
        {"qx-epp --port " + std::to_string(kToolPort) + " terminal --set 0x0102030405060708", 2, ""},
        {"qx-epp terminal --set 0102030405060708", 0, "terminal number: 0102030405060708"},
        {"qx-epp terminal", 0, "terminal number: 0102030405060708"},
        {"qx-epp param 4 0x10", 0, "parameter 4 set"},
        {"qx-epp param 4 0x99", 1, ""},
        {"qx-epp init", 0, "keys: kept"},
        {"qx-epp card on", 1, ""},  // slot 1 holds no card
        {"qx-epp card slot --set 2 0x88", 0, "slot 2 set"},
        {"qx-epp card slot", 0, "slot: 02\ntype: 88"},
        {"qx-epp card on", 0, "answer to reset: 3B680000515853414D303031"},
        {"qx-epp card apdu 00A40000023F00", 0, "response: 9000\nstatus word: 9000"},
        {"qx-epp card apdu '00 A4 00 00 02 3F 01'", 0, "status word: 6A82"},
        {"qx-epp card apdu 0084000008", 0, "response: [0-9A-F]{16}9000"},
        {"qx-epp card off", 0, "card powered down"},
        // The software DES needs no pad: the published single-DES vector, and back.
        {"qx-epp des 0123456789ABCDEF 4E6F772069732074", 0, "data: 3FA40E8A984D4815"},
        {"qx-epp undes 0123456789abcdef 3fa40e8a984d4815", 0, "data: 4E6F772069732074"},
        {"qx-epp result -8", 0, "code: -8\ntext: no reply"},
        {"qx-epp result 0x64", 0, "text: the key is now blocked"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunTool(c.line);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        // An empty pattern matches any output, so the rows without an expected text are judged by
        // their status and, for status 1, by the message below.
        EXPECT_TRUE(std::regex_search(run.out, std::regex(c.expected))) << run.out;
        // Status 1 stands for a failed library call, so stderr has to name the function that
        // failed.
        if (c.exitStatus == 1) {
            EXPECT_NE(run.err.find("qx-epp: QX_EPP_"), std::string::npos) << run.err;
        }
    }
}

// Every command's --json output is one JSON object with the library's result and stable names.
TEST_F(ToolAgainstPad, JsonOutputIsOneObjectWithStableNames) {
    loadKeys();
    struct Case {
        std::string line;
        int result;
        std::vector<std::string> names;
    };
    // `result` tells how the command itself went. Explaining the code -2 succeeds, so that row
    // expects QX_EPP_OK there, with the explained number under its own name, `code`. The first two
    // rows also show that --json may stand before or after the subcommand.
    const Case cases[] = {
        {"qx-epp --json info", QX_EPP_OK, {"version", "serial", "further", "terminal", "library_version", "library_path"}},
        {"qx-epp info --json", QX_EPP_OK, {"version"}},
        {"qx-epp --json load-work --verify 1 0x44 " + Cryptogram(kWorkingKey, kMasterKey), QX_EPP_OK, {"check_value"}},
        {"qx-epp --json encrypt --master 1 --work 0 --kind 2 0000000000000000", QX_EPP_OK, {"data"}},
        {"qx-epp --json mac --mode 1 --master 1 --work 0 --kind 2 0102", QX_EPP_OK, {"mac"}},
        {"qx-epp --json card apdu 00A40000023F00", QX_EPP_OK, {"response", "sw"}},
        {"qx-epp --json des 0123456789ABCDEF 0000000000000000", QX_EPP_OK, {"data"}},
        {"qx-epp --json result -2", QX_EPP_OK, {"code", "text"}},
        {"qx-epp --json load-work 1 3 " + Cryptogram(kWorkingKey, kMasterKey), QX_EPP_OK, {}},
        {"qx-epp --json encrypt --master 9 --work 0 0000000000000000", QX_EPP_E_STATUS_A4, {"call", "error"}},  // no key 9
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunTool(c.line);
        EXPECT_EQ(run.exitStatus, c.result == 0 ? 0 : 1) << run.err;
        // Exactly one newline: the object takes a single line and no other line of text stands
        // beside it. Text that is not JSON makes parse() throw, which fails the test too.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
        const auto object = nlohmann::json::parse(run.out);
        ASSERT_TRUE(object.is_object());
        // The exit status only says 0 or 1, so the exact library code has to come from the object.
        EXPECT_EQ(object.at("result"), c.result);
        for (const std::string &name : c.names) EXPECT_TRUE(object.contains(name)) << name;
    }
    // The table only shows that the names exist; the two runs from here on also check values.
    const auto info = nlohmann::json::parse(RunTool("qx-epp --json info").out);
    EXPECT_EQ(info["version"], "QX-EPP-SIM1.00");
    const auto check = nlohmann::json::parse(
        RunTool("qx-epp --json load-work --verify 1 0x44 " + Cryptogram(kWorkingKey, kMasterKey)).out);
    // The tool was given only the cryptogram, so a check value equal to the one computed from the
    // clear key shows that the pad recovered that key.
    EXPECT_EQ(check["check_value"], CheckValue(FromHex(kWorkingKey)));
}

// ---- Keys ------------------------------------------------------------------------------

TEST_F(ToolAgainstPad, KeyCeremonyGivesTheCheckValuesOpenSslComputes) {
    const std::string newMaster = "00112233445566778899AABBCCDDEEFF";
    writeFile("master.key", kMasterKey);
    // Owner read and write plus read for others is 0600 + 0004 = 0604, the mode the refusal has to
    // quote.
    writeFile("open.key", kMasterKey, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const std::string cryptogram = Cryptogram(kWorkingKey, kMasterKey);
    struct Case {
        std::string line;
        std::string input;
        int exitStatus;
        std::string expectedOut;  // stdout holds it
        std::string expectedErr;  // stderr holds it
    };
    // The rows build on each other. Clearing the keys makes the first load-work fail with 3 until
    // the master key is loaded; once the new master key has replaced it, the next working key has
    // to come encrypted under newMaster. The row with 68 names the same key as 0x44, in decimal,
    // and takes the cryptogram from stdin.
    const Case cases[] = {
        {"qx-epp init --clear-keys", "", 0, "keys: cleared", ""},
        {"qx-epp load-master 1 @open.key", "", 2, "", "open.key has mode 0604: others can reach it"},
        {"qx-epp load-master 1 @missing.key", "", 2, "", "cannot open missing.key"},
        {"qx-epp load-work 1 0 " + cryptogram, "", 1, "", "QX_EPP_PinLoadWorkKey: 3"},  // no master key 1 yet
        {"qx-epp --verbose load-master 1 @master.key", "", 0, "master key 1 loaded",
         "32 master key key=0x01 (master 1) key digits=" + std::string(32, '*') + " (masked)"},
        {"qx-epp load-work --verify 1 0x44 " + cryptogram, "", 0, "check value: " + CheckValue(FromHex(kWorkingKey)), ""},
        {"qx-epp load-work --verify 1 68 -", cryptogram + "\n", 0, "check value: " + CheckValue(FromHex(kWorkingKey)), ""},
        // A verified load of a new master key, sent under the one in the slot.
        {"qx-epp load-master --verify 0x41 " + Cryptogram(newMaster, kMasterKey), "", 0,
         "check value: " + CheckValue(FromHex(newMaster)), ""},
        {"qx-epp load-work --verify 1 0x45 " + Cryptogram(kWorkingKey, newMaster), "", 0,
         "check value: " + CheckValue(FromHex(kWorkingKey)), ""},
        {"qx-epp load-master 0x41 " + kMasterKey, "", 2, "", "is a verified load: add --verify"},
        {"qx-epp load-work --verify 2 0x44 " + cryptogram, "", 2, "", "belongs to master key 1, not 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunTool(c.line, c.input);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        // An empty expectation is found at position 0 and passes, so a row may leave out the
        // stream it does not care about.
        EXPECT_NE(run.out.find(c.expectedOut), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.expectedErr), std::string::npos) << run.err;
        // Covers every row: neither the masked --verbose output nor the refusal of a key given on
        // the command line may repeat a clear key.
        for (const std::string &clear : {kMasterKey, newMaster, kWorkingKey}) {
            EXPECT_EQ(run.out.find(clear), std::string::npos);
            EXPECT_EQ(run.err.find(clear), std::string::npos);
        }
    }
}

// ---- PIN entry -------------------------------------------------------------------------

TEST_F(ToolAgainstPad, PinEntryShowsTheKeysAndGivesABlockOpenSslDecodes) {
    loadKeys();
    // How an entry ends when no key on the pad ends it.
    enum class Stop { ByAKey, CtrlC, TimeOut };
    struct Case {
        // Sent one by one, and each has to be answered with "ok" before the next goes out.
        std::vector<std::string> presses;  // control commands, after the entry has started
        Stop stop;
        int digits;  // the pad holds these when the entry is stopped from outside
        int exitStatus;
        std::string echo;  // what stdout shows of the keys
    };
    // Fewer than 4 digits give no block, and the pad keeps them unless told to forget.
    const Case cases[] = {
        {{"keys 12", "key correct", "keys 1234", "key confirm"}, Stop::ByAKey, 0, 0, "** Correct ****\n"},
        {{"keys 12", "key confirm", "keys 34", "key confirm"}, Stop::ByAKey, 0, 0, "** (at least 4 digits) **\n"},
        {{"keys 12", "key cancel"}, Stop::ByAKey, 0, 1, "** Cancel\n"},
        {{"keys 12345", "key cancel"}, Stop::ByAKey, 0, 1, "***** Cancel\n"},
        {{"keys 12"}, Stop::CtrlC, 2, 130, "**"},
        {{"keys 1234"}, Stop::CtrlC, 4, 130, "****"},
        {{"keys 12345"}, Stop::CtrlC, 5, 130, "*****"},
        {{"keys 12"}, Stop::TimeOut, 2, 1, "**\n"},
        {{"keys 12345"}, Stop::TimeOut, 5, 1, "*****\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.echo + (c.stop == Stop::CtrlC ? "Ctrl-C" : c.stop == Stop::TimeOut ? "time-out" : ""));
        // The pad's own time-out: long enough for the presses, short enough to wait for.
        const std::string timeout = c.stop == Stop::TimeOut ? " --timeout 2" : "";
        ToolProcess tool("qx-epp pin --master 1 --work 0 --kind 2 --format iso0 --pan " + kPan + timeout);
        // The tool runs in a process of its own, so without this wait the first press could reach
        // the pad before the entry has begun.
        ASSERT_TRUE(waitForPad("pin-entry=running"));
        for (const std::string &press : c.presses) ASSERT_EQ(pad_->say(press).substr(0, 2), "ok");
        if (c.stop != Stop::ByAKey) {
            // Makes sure the digits are in the pad when the signal or the time-out comes.
            // Otherwise the check for digits=0 at the end could pass without anything having been
            // forgotten.
            ASSERT_TRUE(waitForPad("digits=" + std::to_string(c.digits)));
        }
        if (c.stop == Stop::CtrlC) {
            // The stars have to be out before the signal goes, since an interrupted tool might end
            // without printing the rest.
            ASSERT_TRUE(tool.waitForOutput(c.echo));
            tool.signal(SIGINT);
        }
        const ToolRun run = tool.finish();
        // 130 is the shell's convention for an end by SIGINT: 128 + 2.
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        // rfind() from position 0 can match only at the very start, so this is a prefix test; a
        // PIN block may follow the echo.
        EXPECT_EQ(run.out.rfind(c.echo, 0), 0u) << run.out;
        // However it ends, the keypad is closed and no PIN stays in the pad.
        EXPECT_TRUE(waitForPad("keypad=closed pin-entry=idle digits=0"));
        // Cancelled, interrupted and timed-out entries give no block to decode.
        if (c.exitStatus != 0) continue;
        const std::string block = Value(run.out, "PIN block");
        // Sixteen hex digits are the eight bytes that the loop below indexes.
        ASSERT_EQ(block.size(), 16u) << run.out;
        // ISO 9564 format 0: the PIN field XOR the 12 account digits before the check digit.
        const Bytes clear = Des(FromHex(kWorkingKey), FromHex(block), false, false);
        // For kPan the twelve digits start at 13 - 13 = 0, which gives the eight bytes 00 00 40 12
        // 34 56 78 90.
        const Bytes account = FromHex("0000" + kPan.substr(kPan.size() - 13, 12));
        Bytes field(8);
        // Takes the account number out again: the third byte of the decrypted block is 34 ^ 40 =
        // 74, and 74 ^ 40 gives back 34, the second half of the PIN.
        for (int i = 0; i < 8; ++i) field[i] = clear[i] ^ account[i];
        // Format 0, length 4, the PIN 1234, then F up to sixteen digits. Both successful rows end
        // with this PIN: one wipes its first two digits with Correct, the other goes on after
        // Confirm was refused at two digits.
        EXPECT_EQ(ToHex(field), "041234FFFFFFFFFF");
    }
}

TEST_F(ToolAgainstPad, PlainTextKeypadPrintsKeysAndBlocksThem) {
    struct Case {
        std::string setup;  // a keypad command line run first, or empty
        std::string presses;
        std::string printed;
    };
    // `keys` presses each character of its text, `key` presses keys by name. In the second row 5
    // and blank are pressed as well, but they are blocked and only 7 is printed. The third row
    // blocks and enables 5 in one command, and the key works afterwards.
    const Case cases[] = {
        {"", "keys 1A.*", "1\nA\n.\n*\nCancel\n"},
        {"qx-epp keypad --block 5 blank", "key 5 blank 7", "7\nCancel\n"},
        {"qx-epp keypad --block 5 --enable 5", "keys 5", "5\nCancel\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setup + " / " + c.presses);
        if (!c.setup.empty()) {
            ASSERT_EQ(RunTool(c.setup).exitStatus, 0);
        }
        ToolProcess tool("qx-epp keypad");
        // Presses may start once the pad reports the plain-text keypad as open.
        ASSERT_TRUE(waitForPad("keypad=plain"));
        ASSERT_EQ(pad_->say(c.presses).substr(0, 2), "ok");
        // Cancel ends the run, so finish() need not wait for its deadline. It is printed like the
        // other keys and the status is 0, whereas a cancelled PIN entry exits with 1.
        ASSERT_EQ(pad_->say("key cancel").substr(0, 2), "ok");
        const ToolRun run = tool.finish();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out, c.printed);
        EXPECT_TRUE(waitForPad("keypad=closed"));
    }
    // Enables the two keys blocked by the second row; the answer has one line per key, in the
    // order given.
    EXPECT_EQ(RunTool("qx-epp keypad --enable 5 blank").out, "key 5: enabled\nkey blank: enabled\n");
}

// ---- Data and MACs ----------------------------------------------------------------------

TEST_F(ToolAgainstPad, EncryptAndDecryptAFileOf7200DigitsAsOpenSslDoes) {
    loadKeys();
    // 3600 bytes make the 7200 digits, far more than one pad command carries.
    const std::string data = ToHex(SampleBytes(3600, 7));
    writeFile("data.hex", data);
    // The CBC round also shows that the chaining value is carried from one pad command to the
    // next, because the expected ciphertext is computed over the whole data in one go.
    for (const bool cbc : {false, true}) {
        SCOPED_TRACE(cbc ? "CBC" : "ECB");
        const std::string mode = cbc ? " --cbc" : "";
        const ToolRun encrypted =
            RunTool("qx-epp encrypt --master 1 --work 0 --kind 2" + mode + " --in data.hex --out cipher.hex");
        ASSERT_EQ(encrypted.exitStatus, 0) << encrypted.err;
        EXPECT_EQ(encrypted.out, "written to: cipher.hex\ndigits: 7200\n");
        std::string cipher;
        // The extraction stops at white space, so a newline at the end of the file does not enter
        // the comparison.
        std::ifstream("cipher.hex") >> cipher;
        EXPECT_EQ(cipher, ToHex(Des(FromHex(kWorkingKey), FromHex(data), true, cbc)));

        // The way back uses the other routes: input through stdin by shell redirection, and the
        // result on stdout instead of in a file.
        const ToolRun decrypted = RunTool("qx-epp decrypt --master 1 --work 0 --kind 2" + mode + " --in - < cipher.hex");
        ASSERT_EQ(decrypted.exitStatus, 0) << decrypted.err;
        EXPECT_EQ(Value(decrypted.out, "data"), data);
    }
}

TEST_F(ToolAgainstPad, EachMacModeMatchesAnIndependentComputation) {
    loadKeys();
    // 500 bytes are 62 blocks of eight and 4 bytes over, so the padding takes part in every
    // result; a multiple of eight could hide a mistake in it.
    const std::string data = ToHex(SampleBytes(500, 11));  // three of the pad's MAC commands
    writeFile("data.hex", data);
    const Bytes key = FromHex(kWorkingKey);
    // Shared by modes 1, 2, 4 and 5; mode 3 pads the same data the other way.
    const Bytes zeros = Padded(FromHex(data), 1);
    // Mode n stands at index n - 1. Modes 2 and 4 use the same method, once with the first eight
    // bytes of the key and once with all of it. Mode 5 is the last block of a CBC encryption of
    // the padded data.
    const std::string expected[] = {
        ToHex(RetailMac(key, zeros)),
        ToHex(XorThenEncryptMac(Slice(key, 0, 8), zeros)),
        ToHex(RetailMac(key, Padded(FromHex(data), 2))),
        ToHex(XorThenEncryptMac(key, zeros)),
        ToHex(Slice(Des(key, zeros, true, true), zeros.size() - 8, 8)),
    };
    for (int mode = 1; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        const ToolRun run = RunTool("qx-epp mac --mode " + std::to_string(mode) + " --master 1 --work 0 --kind 2 --in data.hex");
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(Value(run.out, "MAC"), expected[mode - 1]);
    }
}

// On a terminal the long work shows the segments the pad has answered; in a pipe nothing.
TEST_F(ToolAgainstPad, ProgressBarCountsSegmentsOnATerminalOnly) {
    loadKeys();
    writeFile("data.hex", ToHex(SampleBytes(3600, 3)));
    const std::string line = "qx-epp encrypt --master 1 --work 0 --kind 2 --in data.hex --out cipher.hex";
    // ToolProcess connects stderr to a pipe, so no progress may show up there.
    EXPECT_EQ(RunTool(line).err, "");

    int terminal = -1;
    const pid_t pid = StartOnTerminal(line, terminal);
    ASSERT_GE(pid, 0);
    std::string screen;
    char chunk[4096];
    // Reads to the end before waiting for the process: with a full terminal buffer the tool would
    // block and waitpid() would not return. On Linux the read fails, rather than giving 0, once
    // the other side is closed; both end the loop.
    for (ssize_t got; (got = read(terminal, chunk, sizeof chunk)) > 0;) screen.append(chunk, static_cast<std::size_t>(got));
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
    // The count starts before the first answer and has to reach the total: 3600 bytes in 30
    // segments are 120 bytes each.
    EXPECT_NE(screen.find("0/30 segments"), std::string::npos) << screen;
    EXPECT_NE(screen.find("30/30 segments"), std::string::npos) << screen;
    // stdout and stderr share this terminal, so the result appears on the same screen as the bar.
    EXPECT_NE(screen.find("written to: cipher.hex"), std::string::npos) << screen;
}

// ---- The settings file under --verbose -----------------------------------------------------

// The settings file is named in a folder that everyone may write to (sticky,
// as /tmp is), and another user keeps swapping that name between their own
// file, which sends the pad's port to their device, and a link to a good
// file. Whatever the swap gives, the tool must not use their file - only the
// library decides on the settings, with its own checks - and --verbose must
// not write a copy of the settings anywhere.
TEST_F(ToolAgainstPad, VerboseRunsNeverUseASwappedInForeignSettingsFile) {
    const fs::path shared = workspace_->folder() / "shared";
    const fs::path scratch = workspace_->folder() / "tmp";
    fs::create_directories(shared);
    fs::create_directories(scratch);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    const fs::path good = workspace_->folder() / "good.ini";
    std::ofstream(good) << "[DEBUGTRACE]\nDEBUG=0\n";
    fs::permissions(good, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    // Nothing is created at this path. It serves as a mark: if it turns up in the verbose output,
    // the foreign file was used.
    const std::string theirDevice = (workspace_->folder() / "their-device").string();
    const fs::path name = shared / "qx_epp.ini";

    // Both are touched by the test and the swapping thread at once, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const fs::path link = shared / "link.tmp", theirs = shared / "theirs.tmp";
        while (!stop) {
            fs::remove(link);
            fs::create_symlink(good, link);
            // rename() replaces the name in one step. After the first round the tool therefore
            // finds the link or the foreign file there, not a gap in between.
            fs::rename(link, name);
            // Their own file: in a real attack another user owns it; here
            // anyone may change it, which the library refuses the same way.
            std::ofstream(theirs) << "[PORTS]\nCOM" << kToolPort << "=" << theirDevice << "\n";
            // All permissions less the three execute bits leave 0666, writable by everyone, which
            // gives the library a reason to refuse the file even when the tests do not run as
            // root.
            fs::permissions(theirs, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                        ~fs::perms::others_exec, fs::perm_options::replace);
            // Only root can give a file away; then the owner is foreign as well.
            if (geteuid() == 0 && chown(theirs.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
            fs::rename(theirs, name);
            // Counted after the second rename, so one swap is a full round through both files.
            ++swaps;
        }
    });
    // Set in the test's own process, from which each tool run inherits it. TMPDIR points to an
    // empty folder, so that a temporary copy left behind would be noticed.
    setenv("QX_EPP_CONFIG", name.c_str(), 1);
    setenv("TMPDIR", scratch.c_str(), 1);
    const auto runFolder = [&] {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(workspace_->folder() / "run")) names.push_back(entry.path().string());
        // The order of a directory listing is unspecified; sorted, the lists from before and after
        // the runs can be compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> runBefore = runFolder();
    int usedTheirs = 0;
    for (int run = 0; run < 40; ++run) {
        const ToolRun result = RunTool("qx-epp --verbose info");
        // Use of the foreign file can show in two ways: info fails because the port leads
        // elsewhere, or the verbose output names their device.
        if (result.exitStatus != 0 || result.err.find(theirDevice) != std::string::npos) {
            ++usedTheirs;
            // Not a fatal assertion: returning from here would destroy a std::thread that has not
            // been joined, and that ends the whole test program.
            ADD_FAILURE() << "run " << run << " exit " << result.exitStatus << ": " << result.err;
        }
    }
    stop = true;
    // The thread works on local variables of this test by reference, so it has to be finished
    // before they go out of scope.
    swapper.join();
    unsetenv("TMPDIR");
    // More than one full swap per run on average; with fewer, the 40 runs would say little about
    // the swapping.
    EXPECT_GT(swaps.load(), 40) << "the name was hardly swapped during the runs";
    EXPECT_EQ(usedTheirs, 0);
    EXPECT_TRUE(fs::is_empty(scratch)) << "something was written to the temporary folder";
    EXPECT_EQ(runFolder(), runBefore) << "something was written to the run folder";
}

// ---- Input the tool reads itself ----------------------------------------------------------

TEST_F(ToolAgainstPad, JsonIsOneObjectForUsageErrorsAndAnyTrace) {
    writeFile("open.key", kMasterKey, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // One trace line with 40000 digits, then 40000 control characters, which JSON does not allow
    // unescaped inside a string.
    writeFile("long-line.txt", "12:00:00:000  Send[BCD]=" + std::string(40000, '7') + "\n" + std::string(40000, '\x01'));
    // Not valid UTF-8: the bytes FF and FE do not occur in it at all, and C3 needs a continuation
    // byte where a parenthesis follows.
    writeFile("bytes.txt", "12:00:00:000  Recv[ASC]=\x02\xff\xfe\n12:00:00:000  Recv[BCD]=02 FF FE \n\n\xc3(\n");
    // With --json every outcome is one JSON object on stdout, usage errors
    // and traces that are not UTF-8 included.
    const struct {
        std::string line;
        int exitStatus;
        // A JSON value, because the field holds the text "usage" for a usage error and a number
        // for a library result.
        nlohmann::json result;
        std::string error;  // the "error" field holds it
    } jsonCases[] = {
        {"qx-epp --json mac --mode 9 00", 2, "usage", "--mode"},
        {"qx-epp --json trace", 2, "usage", "A subcommand is required"},
        {"qx-epp --json load-master 1 @open.key", 2, "usage", "open.key has mode 0604"},
        {"qx-epp --json trace decode bytes.txt", 0, 0, ""},
        {"qx-epp --json trace decode long-line.txt", 0, 0, ""},
    };
    for (const auto &c : jsonCases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunTool(c.line);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
        // With exceptions turned off, bad text gives a discarded value; the next check then fails
        // and prints the output.
        const auto json = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(json.is_object()) << run.out;
        EXPECT_EQ(json["result"], c.result);
        if (!c.error.empty()) {
            EXPECT_NE(json["error"].get<std::string>().find(c.error), std::string::npos) << run.out;
        }
    }
}

TEST_F(ToolAgainstPad, CtrlCAtTheKeyPromptExitsAndSendsNothing) {
    int terminal = -1;
    // --verbose matters here: the check at the end looks for sent frames in what it writes to the
    // terminal.
    const pid_t pid = StartOnTerminal("qx-epp --verbose load-master 1 -", terminal);
    ASSERT_GE(pid, 0);
    std::string screen;
    char chunk[4096];
    // Adds one read to `screen`. It gives false after 20 s without output, and also when the
    // terminal is closed or the read fails, so the loops around it cannot hang on a silent tool.
    const auto readSome = [&] {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 20000) <= 0) return false;
        const ssize_t got = read(terminal, chunk, sizeof chunk);
        if (got <= 0) return false;
        screen.append(chunk, static_cast<std::size_t>(got));
        return true;
    };
    // Typing has to wait for the prompt. The loop also ends when nothing more comes, and the
    // assertion after it tells the two apart.
    while (screen.find("KEY: ") == std::string::npos && readSome()) {
    }
    ASSERT_NE(screen.find("KEY: "), std::string::npos) << screen;
    ASSERT_EQ(write(terminal, "01\x03", 3), 3);  // two digits typed, then Ctrl-C
    while (readSome()) {
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Asks without blocking, so a tool that ignores Ctrl-C makes the test fail after 20 s instead
    // of holding it up.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // A killed process did not exit by itself, so WIFEXITED below is false and the test
            // reports what was on the screen.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        poll(nullptr, 0, 20);  // not a wait for the event: the loop looks again until the deadline
    }
    close(terminal);
    ASSERT_TRUE(WIFEXITED(status)) << "the tool did not end after Ctrl-C: " << screen;
    EXPECT_EQ(WEXITSTATUS(status), 130) << screen;
    EXPECT_EQ(screen.find(" send "), std::string::npos) << "a frame went to the pad: " << screen;
}

// ---- Exit statuses -------------------------------------------------------------------------

TEST_F(ToolAgainstPad, UsageErrorsExitTwoAndNameTheBadArgument) {
    // 0600 with read for group and others is 0644, the mode the message has to quote.
    writeFile("open.key", kMasterKey, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
    // One digit more than the longest key, 48.
    writeFile("long.key", std::string(49, 'A'));
    // The key at the end is a valid one; it is the 5000 blanks in front that make the input too
    // long.
    writeFile("huge.key", std::string(5000, ' ') + kMasterKey);
    // Opening a FIFO for reading normally blocks until a writer comes, and here none does. A tool
    // that simply opened it would hang until finish() killed it.
    ASSERT_EQ(mkfifo((workspace_->folder() / "key.fifo").c_str(), 0600), 0);
    struct Case {
        std::string line;
        std::string named;  // stderr holds it
    };
    // Each line fails on its arguments or on the input the tool reads for them. In the row with
    // `head`, the shell returns the status of the last command of the pipeline, which is the
    // tool's. For 12XZ the message names the first wrong digit, X.
    const Case cases[] = {
        {"qx-epp", "A subcommand is required"},
        {"qx-epp info --bogus", "--bogus"},
        {"qx-epp --port 7 --bogus-option", "--bogus-option"},
        {"qx-epp --bogus-option info", "--bogus-option"},
        {"qx-epp --port nine info", "--port"},
        {"qx-epp --port 010x info", "--port"},
        {"qx-epp mac --mode 9 00", "--mode"},
        {"qx-epp mac 00", "--mode is required"},
        {"qx-epp pin --format iso9", "--format"},
        {"qx-epp pin --format iso0", "needs the card number: --pan"},
        {"qx-epp load-master 1", "KEY is required"},
        {"qx-epp load-master 1 @open.key", "open.key has mode 0644"},
        {"qx-epp load-master --verify 1 " + kMasterKey, "--verify"},
        {"qx-epp encrypt 12XZ", "'X' is not a hex digit"},
        {"qx-epp encrypt 00 --in data.hex", "excludes"},
        {"qx-epp des 00 00", "16, 32 or 48"},
        {"qx-epp card slot --set 2", "--set"},
        {"qx-epp keypad --block 5 nine", "no key named 'nine'"},
        {"qx-epp trace", "A subcommand is required"},
        // Keys the tool reads itself: a plain file only, never longer than the longest key.
        {"qx-epp load-master 1 @key.fifo", "key.fifo is not a plain file"},
        {"qx-epp des " + kMasterKey + " @key.fifo", "DATA: refused"},
        {"qx-epp load-master 1 @long.key", "KEY: longer than the longest key (48 hex digits)"},
        {"qx-epp load-master 1 @huge.key", "KEY: longer than the longest key"},
        {"head -c 10000000 /dev/zero | tr '\\0' A | qx-epp load-master 1 -", "KEY: longer than the longest key"},
        {"qx-epp load-master 1 - </dev/null", "KEY: empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunTool(c.line);
        EXPECT_EQ(run.exitStatus, 2) << run.err;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        // The complaint belongs on stderr alone, so a script that captures stdout gets nothing it
        // could take for a result.
        EXPECT_EQ(run.out, "");
    }
    for (const std::string help : {"qx-epp --help", "qx-epp load-work --help", "qx-epp card apdu --help"}) {
        const ToolRun run = RunTool(help);
        EXPECT_EQ(run.exitStatus, 0);
        // The same load-work example has to appear in the general help and in that of both
        // subcommands, even the card one.
        EXPECT_NE(run.out.find("load-work --verify 1 0x44"), std::string::npos) << run.out;
    }
    const ToolRun version = RunTool("qx-epp --version");
    EXPECT_EQ(version.exitStatus, 0);
    // The parenthesis has to open with a slash: the library is shown with its absolute path.
    EXPECT_TRUE(std::regex_search(version.out, std::regex("^qx-epp 2\\.1\\.0\\.4\nlibrary 2\\.1\\.0\\.4 \\(/")))
        << version.out;
}

TEST_F(ToolAgainstPad, AStoppedPadOrAMissingPortExitsOneWithTheCode) {
    // A stopped simulator process keeps its line open but answers nothing, so the tool gets past
    // opening the port and fails on the missing reply, code -8.
    pad_->signal(SIGSTOP);
    const ToolRun stopped = RunTool("qx-epp info");
    // Set going again before the checks, so the simulator is running when TearDown() ends it.
    pad_->signal(SIGCONT);
    EXPECT_EQ(stopped.exitStatus, 1);
    EXPECT_NE(stopped.err.find("QX_EPP_PinReadVersion: -8 no reply"), std::string::npos) << stopped.err;

    const fs::path device = workspace_->folder() / "no-such-tty";
    // Port 14 is pointed at a path that does not exist, so this failure comes from opening the
    // device, before any frame could be sent.
    setenv("QX_EPP_COM14", device.c_str(), 1);
    // With --json a failure is reported twice, as text on stderr and as an object on stdout, and
    // both have to give the same reason.
    const ToolRun missing = RunTool("qx-epp --json --port 14 info");
    unsetenv("QX_EPP_COM14");
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.err.find("QX_EPP_OpenCom: -2"), std::string::npos) << missing.err;
    // The library's reason: the device it tried and what the system said.
    const std::string reason = "port 14: " + device.string() + " cannot be opened: No such file or directory";
    EXPECT_NE(missing.err.find("qx-epp: " + reason + "\n"), std::string::npos) << missing.err;
    const auto json = nlohmann::json::parse(missing.out);
    EXPECT_EQ(json["result"], QX_EPP_E_OPEN_FAILED);
    EXPECT_EQ(json["reason"], reason);
}

}  // namespace
}  // namespace qxtest
