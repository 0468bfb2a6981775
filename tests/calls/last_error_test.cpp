// SPDX-License-Identifier: Apache-2.0
// QX_EPP_LastErrorText: the calling thread's reason in words, how it is
// handed over, when it is emptied, and the same sentence in the wire trace.
#include <sys/stat.h>

#include <cstring>
#include <regex>
#include <thread>

#include "base/last_error.h"
#include "calls/report_error.h"
#include "support/last_error.h"
#include "support/link_fixture.h"

namespace qxtest {
namespace {

// Checks the reason text that library calls leave for QX_EPP_LastErrorText, mostly by making an
// open of port 4 fail. mapPort4 points that port at a path of the test's choosing, so an ordinary
// file or a missing one is enough to provoke a known failure without a device. From there the
// tests follow the text through its life: its wording, the copy into the caller's buffer, its
// clearing by later calls, its separation by thread, the joining and cutting of sentences, and its
// appearance in the log files.
class LastErrorTest : public LinkTest {
protected:
    // Port 4 opens `path`.
    void mapPort4(const std::string &path) { setenv("QX_EPP_COM4", path.c_str(), 1); }
    // The environment belongs to the whole process, so a mapping left behind would redirect port 4
    // in the tests that follow.
    void TearDown() override {
        unsetenv("QX_EPP_COM4");
        LinkTest::TearDown();
    }
};

TEST_F(LastErrorTest, AFailedOpenNamesThePathAndTheSystemsReason) {
    std::ofstream(folder_ / "plain-file") << "not a tty";
    // The second path uses a regular file as if it were a folder, which the system answers with
    // "Not a directory"; the third can be opened but is no terminal.
    const struct {
        const char *what;
        std::string path;
        std::string reason;
    } cases[] = {
        {"no such device", (folder_ / "missing").string(), "cannot be opened: No such file or directory"},
        {"a folder in the way", (folder_ / "plain-file" / "tty").string(), "cannot be opened: Not a directory"},
        {"a file that is no serial line", (folder_ / "plain-file").string(), "is not a serial line"},
    };
    for (const auto &c : cases) {
        mapPort4(c.path);
        // Both open functions must give the same code and the same sentence.
        for (auto openPort : {&QX_EPP_OpenCom, &NBQX_OpenPort}) {
            EXPECT_EQ(openPort(4, 9600), QX_EPP_E_OPEN_FAILED) << c.what;
            EXPECT_EQ(LastError(), "port 4: " + c.path + " " + c.reason) << c.what;
        }
    }
    EXPECT_EQ(QX_EPP_OpenCom(0, 9600), QX_EPP_E_OPEN_FAILED);
    EXPECT_EQ(LastError(), "port 0 does not exist: ports are numbered from 1");
}

TEST_F(LastErrorTest, TheTextIsCutToTheBufferAndRefusedWithoutOne) {
    mapPort4((folder_ / "missing").string());
    ASSERT_EQ(QX_EPP_OpenCom(4, 9600), QX_EPP_E_OPEN_FAILED);
    const std::string whole = LastError();
    // Ensures that the 10-byte buffer below really is too small, so that a cut has to happen.
    ASSERT_GT(whole.size(), 10u);

    char small[10];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(QX_EPP_LastErrorText(small, sizeof small), QX_EPP_OK);
    // Nine characters and the terminator fill the ten bytes; the 'x' filling would show up if the
    // terminator were left out.
    EXPECT_EQ(std::string(small), whole.substr(0, 9));
    // A size of 1 has room for the terminator alone, and still counts as success.
    char one[1] = {'x'};
    EXPECT_EQ(QX_EPP_LastErrorText(one, 1), QX_EPP_OK);
    EXPECT_EQ(one[0], '\0');

    char untouched[4] = {'a', 'b', 'c', '\0'};
    EXPECT_EQ(QX_EPP_LastErrorText(nullptr, 100), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_LastErrorText(untouched, 0), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_LastErrorText(untouched, -5), QX_EPP_E_BAD_ARGUMENT);
    // A refused call must not write to the buffer, not even a terminator.
    EXPECT_STREQ(untouched, "abc");
}

TEST_F(LastErrorTest, EachCallStartsAfreshButTheHelpersKeepIt) {
    mapPort4((folder_ / "missing").string());
    ASSERT_EQ(QX_EPP_OpenCom(4, 9600), QX_EPP_E_OPEN_FAILED);
    const std::string reason = LastError();

    // Calls that never touch the port, the settings or the logs leave it, so
    // it can still be read after them.
    char out[64], path[128], version[32];
    QX_EPP_ResultText(-2);
    QX_EPP_Des("0123456789ABCDEF", "0123456789ABCDEF", out);
    QX_EPP_GetDLLVersion(path, version);
    QX_EPP_SetIdleHook(nullptr, nullptr);
    EXPECT_EQ(LastError(), reason);

    // Any other call starts with an empty text, whether it succeeds or not.
    EXPECT_EQ(QX_EPP_CloseCom(), QX_EPP_OK);
    EXPECT_EQ(LastError(), "");
    ASSERT_EQ(QX_EPP_OpenCom(4, 9600), QX_EPP_E_OPEN_FAILED);
    // With no port open this call fails too, but it reports no sentence: the empty text shows that
    // the reason of the failed open before it is not carried over.
    EXPECT_EQ(QX_EPP_PinReadVersion(out, out, out), QX_EPP_E_NOT_SENT);
    EXPECT_EQ(LastError(), "");
    // Fails once more first, so that the empty text after open() comes from clearing and not from
    // there having been nothing to clear.
    ASSERT_EQ(QX_EPP_OpenCom(4, 9600), QX_EPP_E_OPEN_FAILED);
    open();
    EXPECT_EQ(LastError(), "");
}

TEST_F(LastErrorTest, EachThreadHasItsOwnText) {
    mapPort4((folder_ / "missing").string());
    ASSERT_EQ(QX_EPP_OpenCom(4, 9600), QX_EPP_E_OPEN_FAILED);
    const std::string mine = LastError();
    std::string seenByOther, afterOwnFailure;
    // The new thread reads before it fails, then fails in a different way, so a shared text would
    // show up in either direction. Its results are compared only after the join, when it no longer
    // writes them.
    std::thread other([&] {
        seenByOther = LastError();
        QX_EPP_OpenCom(0, 9600);
        afterOwnFailure = LastError();
    });
    other.join();
    EXPECT_EQ(seenByOther, "");
    EXPECT_EQ(afterOwnFailure, "port 0 does not exist: ports are numbered from 1");
    EXPECT_EQ(LastError(), mine);
}

TEST_F(LastErrorTest, SentencesAreJoinedOnceEachAndNeverOverrunTheText) {
    const qx::ErrorScope call;
    qx::ReportError("first\nline");
    qx::ReportError("second");
    qx::ReportError("first line");
    // The line break became a space, which makes the third report equal to the first, so it is
    // dropped as a repeat.
    EXPECT_EQ(qx::LastErrorText(), "first line; second");
    // With separators these come to about 4,000 characters, to push the text against its capacity.
    for (int i = 0; i < 200; ++i) qx::ReportError("sentence number " + std::to_string(i));
    const std::string text = qx::LastErrorText();
    EXPECT_LE(text.size(), qx::kLastErrorCapacity);
    // Takes what follows the last separator and requires it to start like a full sentence: one
    // that does not fit is to be left out, not shortened.
    EXPECT_EQ(text.substr(text.rfind("; ") + 2).rfind("sentence number ", 0), 0u) << "a sentence was cut";
}

TEST_F(LastErrorTest, AFirstSentenceTooLongForTheTextIsCutAndMarked) {
    // A single name of 1100 characters is beyond the 255 bytes that Linux file systems commonly
    // allow, so the open fails and the sentence is long as well.
    const std::string path = (folder_ / std::string(1100, 'd')).string();
    mapPort4(path);
    ASSERT_EQ(QX_EPP_OpenCom(4, 9600), QX_EPP_E_OPEN_FAILED);
    const std::string sentence = "port 4: " + path + " cannot be opened: File name too long";
    // The marker takes 6 characters, so the shortened sentence and the marker together fill the
    // capacity exactly.
    EXPECT_EQ(LastError(), sentence.substr(0, qx::kLastErrorCapacity - 6) + " [cut]");
}

// The files themselves are safe in any folder; a folder others can write
// lets them remove or rename the logs, which the caller hears about.
TEST_F(LastErrorTest, ALogFolderOthersCanWriteIsReportedAndUsed) {
    const std::filesystem::path shared = folder_ / "shared", own = folder_ / "own";
    for (const auto &[folder, mode] : {std::pair{shared, 0777}, std::pair{own, 0700}}) {
        std::filesystem::create_directories(folder);
        // The mode is set explicitly because the umask would otherwise take bits away from a newly
        // created folder, commonly turning 0777 into 0755.
        chmod(folder.c_str(), static_cast<mode_t>(mode));
    }
    const std::string warning = "log folder " + shared.string() + " can be written by others (mode 0777)";
    const struct {
        const char *what;
        std::string prefix;
        bool warned;
    } cases[] = {
        {"a shared folder", shared.string() + "/", true},
        {"a prefix in a shared folder", (shared / "day-").string(), true},
        {"a folder of the user's own", own.string() + "/", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeSettings("[DEBUGTRACE]\nDEBUG=11\n[NBQX]\nLOGPATH=" + c.prefix + "\n");
        // The warning does not make the call fail: it still returns OK, and its line still reaches
        // the call log.
        EXPECT_EQ(QX_EPP_CloseCom(), QX_EPP_OK);
        EXPECT_EQ(LastError().find(warning) == 0, c.warned) << LastError();
        EXPECT_NE(ReadFile(c.prefix + DayName("Para", "log")).find("QX_EPP_CloseCom:"), std::string::npos);
        EXPECT_EQ(ReadFile(c.prefix + DayName("Log", "txt")).find(warning) != std::string::npos, c.warned);
    }
}

TEST_F(LastErrorTest, TheSentenceIsALineOfItsOwnInTheWireTrace) {
    const std::string logs = enableLogs(10);
    mapPort4((folder_ / "missing").string());
    ASSERT_EQ(QX_EPP_OpenCom(4, 9600), QX_EPP_E_OPEN_FAILED);
    const std::string trace = TodaysTrace(logs);
    // The sentence must have a line to itself: a time with milliseconds, two spaces, then the text
    // up to the line break. The dot does not match a line break, so the match cannot spread over
    // two lines.
    const std::regex line(R"((^|\n)\d\d:\d\d:\d\d:\d\d\d  port 4: .*/missing cannot be opened: No such file or directory\n)");
    EXPECT_TRUE(std::regex_search(trace, line)) << trace;

    enableLogs(1);  // below 10: the call log only
    ASSERT_EQ(QX_EPP_OpenCom(4, 9600), QX_EPP_E_OPEN_FAILED);
    // The same failure happened again, so an unchanged trace shows that nothing was added at the
    // lower level.
    EXPECT_EQ(TodaysTrace(logs), trace);
}

}  // namespace
}  // namespace qxtest
