// SPDX-License-Identifier: Apache-2.0
// The trace hook against the simulated pad: it gets the wire trace line for
// line as the trace file does, masked the same way, whether the file is
// written or not; and a call made from the hook is refused without touching
// the port or the lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pin_pad_fixture.h"
#include "sim_process.h"

namespace qxtest {
namespace {

namespace fs = std::filesystem;

const std::string kClearKey = "0123456789ABCDEFFEDCBA9876543210";
const std::string kCardNumber = "6225880123456789012";

struct HookRecord {
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
};

void QX_EPP_CALL Collect(const char *line, void *context) {
    auto *record = static_cast<HookRecord *>(context);
    record->lines.emplace_back(line);
    record->threads.push_back(std::this_thread::get_id());
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(start, text.size()) << "the trace file ends in the middle of a line";
    return lines;
}

std::string Joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const auto &line : lines) text += line + "\n";
    return text;
}

class TraceHookTest : public PinPadTest {
protected:
    void SetUp() override {
        PinPadTest::SetUp();
        logs_ = fs::temp_directory_path() / ("qx_hook_logs_" + std::to_string(getpid()));
        fs::remove_all(logs_);
    }
    void TearDown() override {
        QX_EPP_SetTraceHook(nullptr, nullptr);
        PinPadTest::TearDown();
        fs::remove_all(config_);
        fs::remove_all(logs_);
    }

    void setLevel(int level) {
        std::ofstream(config_) << "[DEBUGTRACE]\nDEBUG=" << level << "\n[NBQX]\nLOGPATH=" << logs_.string() << "/\n";
    }

    // Frames that carry a clear key and a card number, and a reply long
    // enough for a continued hex line.
    static void RunSession() {
        char check[9] = {}, version[15] = {}, serial[17] = {}, further[5] = {};
        ASSERT_EQ(QX_EPP_PinReadVersion(version, serial, further), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_PinLoadMasterKey(2, 0x01, kClearKey.c_str(), check), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_PinLoadCardNo(kCardNumber.c_str()), QX_EPP_OK);
    }

    // The one wire-trace file the session wrote (LogMMDD.txt).
    std::string traceFile() const {
        std::string text;
        std::error_code missing;
        for (const auto &entry : fs::directory_iterator(logs_, missing)) {
            if (entry.path().filename().string().rfind("Log", 0) != 0) continue;
            std::ifstream file(entry.path(), std::ios::binary);
            text += std::string(std::istreambuf_iterator<char>(file), {});
        }
        return text;
    }

    fs::path logs_;
};

TEST_F(TraceHookTest, HookGetsTheTraceFileLineForLineMaskedAlike) {
    setLevel(11);
    HookRecord hook;
    QX_EPP_SetTraceHook(&Collect, &hook);
    RunSession();
    QX_EPP_SetTraceHook(nullptr, nullptr);

    const std::string file = traceFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(hook.lines, SplitLines(file));
    const std::string text = Joined(hook.lines);
    EXPECT_EQ(text.find(kClearKey), std::string::npos);
    EXPECT_NE(text.find(std::string(kClearKey.size(), '*')), std::string::npos);
    EXPECT_EQ(text.find(kCardNumber.substr(6, 6)), std::string::npos) << "the card number's middle digits show";
    EXPECT_NE(text.find("\t\t\t"), std::string::npos) << "the session should have made a continued hex line";
    for (const auto &thread : hook.threads) EXPECT_EQ(thread, std::this_thread::get_id());

    // Removed, the hook gets nothing more.
    const std::size_t seen = hook.lines.size();
    char version[15], serial[17], further[5];
    ASSERT_EQ(QX_EPP_PinReadVersion(version, serial, further), QX_EPP_OK);
    EXPECT_EQ(hook.lines.size(), seen);
}

TEST_F(TraceHookTest, HookGetsTheLinesWhateverTheTraceLevel) {
    for (const int level : {0, 1, 2}) {
        SCOPED_TRACE("trace level " + std::to_string(level));
        setLevel(level);
        HookRecord hook;
        QX_EPP_SetTraceHook(&Collect, &hook);
        char version[15], serial[17], further[5];
        ASSERT_EQ(QX_EPP_PinReadVersion(version, serial, further), QX_EPP_OK);
        QX_EPP_SetTraceHook(nullptr, nullptr);

        // Sent as text and hex, received as text and hex (the hex continued
        // on a line of its own), and the empty line after a reply.
        ASSERT_EQ(hook.lines.size(), 6u);
        EXPECT_NE(hook.lines[0].find("  Send[ASC]=\x02" "013031\x03"), std::string::npos) << hook.lines[0];
        EXPECT_NE(hook.lines[1].find("  Send[BCD]=02 30 31 33 30 33 31 03 "), std::string::npos) << hook.lines[1];
        EXPECT_NE(hook.lines[2].find("  Recv[ASC]=\x02"), std::string::npos) << hook.lines[2];
        EXPECT_NE(hook.lines[3].find("  Recv[BCD]=02 "), std::string::npos) << hook.lines[3];
        EXPECT_EQ(hook.lines[4].rfind("\t\t\t", 0), 0u) << hook.lines[4];
        EXPECT_EQ(hook.lines[5], "");
        EXPECT_EQ(traceFile(), "") << "the trace file was written with the trace off";
    }
}

// What a hook did when it called the library.
struct Reentry {
    int port = 0;
    int depth = 0;
    int deepest = 0;
    std::vector<short> results;
    std::string reason;
    std::vector<std::string> lines;
};

void QX_EPP_CALL CallBackIn(const char *line, void *context) {
    auto *seen = static_cast<Reentry *>(context);
    seen->deepest = std::max(seen->deepest, ++seen->depth);
    seen->lines.emplace_back(line);
    if (seen->results.empty()) {
        char version[15], serial[17], further[5];
        seen->results = {QX_EPP_PinReadVersion(version, serial, further), QX_EPP_CloseCom(), NBQX_ClosePort(),
                         QX_EPP_OpenCom(seen->port, 115200)};
        char reason[1024] = {};
        EXPECT_EQ(QX_EPP_LastErrorText(reason, sizeof reason), QX_EPP_OK);
        seen->reason = reason;
        // Setting a hook takes no lock the running call holds.
        QX_EPP_SetTraceHook(&CallBackIn, context);
    }
    --seen->depth;
}

TEST_F(TraceHookTest, CallsFromTheHookAreRefusedAndTheRunningCallGoesOn) {
    setLevel(0);
    Reentry seen;
    seen.port = kPort;
    QX_EPP_SetTraceHook(&CallBackIn, &seen);
    char version[15], serial[17], further[5];
    ASSERT_EQ(QX_EPP_PinReadVersion(version, serial, further), QX_EPP_OK);
    QX_EPP_SetTraceHook(nullptr, nullptr);

    EXPECT_EQ(seen.results, (std::vector<short>(4, QX_EPP_E_REENTERED)));
    EXPECT_NE(seen.reason.find("QX_EPP_PinReadVersion refused: it was called from the trace hook"), std::string::npos)
        << seen.reason;
    EXPECT_NE(seen.reason.find("QX_EPP_CloseCom refused"), std::string::npos) << seen.reason;
    EXPECT_EQ(seen.deepest, 1) << "the hook was entered again from inside itself";
    // One request went out and its reply came back; the refusals' notes
    // followed the sent record, after the hook had returned.
    int sent = 0;
    for (const auto &line : seen.lines) sent += line.find("Send[ASC]=") != std::string::npos;
    EXPECT_EQ(sent, 1);
    ASSERT_GE(seen.lines.size(), 3u);
    EXPECT_NE(seen.lines[2].find("QX_EPP_PinReadVersion refused"), std::string::npos) << seen.lines[2];
    // The port stayed open.
    EXPECT_EQ(QX_EPP_PinReadVersion(version, serial, further), QX_EPP_OK);
}

}  // namespace
}  // namespace qxtest
