// SPDX-License-Identifier: Apache-2.0
// Who may read the logs, who may steer the library through its settings file
// and who may hold the port: each rule tried as root and as an ordinary user,
// the library running in a child process of that user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>

#include "QX_EPP_API.h"
#include "calls/call_log.h"
#include "support/last_error.h"
#include "support/link_fixture.h"
#include "support/pty_peer.h"
#include "support/run_as.h"

namespace qxtest {
namespace {

namespace fs = std::filesystem;

// A snapshot of one path as lstat sees it. The default value stands for a path that cannot be
// looked up, and there the owner reads 0, the same as root's, so a check of owner or mode needs
// `exists` or `folder` beside it.
struct FileState {
    bool exists = false;
    unsigned mode = 0;
    uid_t owner = 0;
    bool folder = false;
};

FileState StateOf(const fs::path &path) {
    // lstat does not follow a link in the last part of the path: a link to a folder comes back
    // with `folder` false. Links earlier in the path are still followed.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return {};
    // The mask drops the file-type bits and keeps the permissions with set-uid, set-gid and
    // sticky: a regular file's st_mode of 0100600 becomes 0600, and a sticky folder stays 01777,
    // distinct from 0777.
    return {true, static_cast<unsigned>(info.st_mode & 07777), info.st_uid, S_ISDIR(info.st_mode)};
}

std::string Octal(unsigned mode) { return qx::Format("%04o", mode); }

// Also resets a folder that is already there, since create_directories accepts it and the mode and
// owner are set afterwards. The explicit chmod gives the exact mode whatever the umask. Parent
// folders made on the way get neither the mode nor the owner.
void makeFolder(const fs::path &path, mode_t mode, uid_t owner) {
    fs::create_directories(path);
    chmod(path.c_str(), mode);
    GiveTo(path, owner);
}

// A folder of the test under /tmp (which every user can reach), owned by the
// identity under test; files are made by the test, as root when it runs as root.
class AsEachUser : public ::testing::TestWithParam<Identity> {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here, so `folder_` stays empty; TearDown still runs and
        // relies on that.
        if (const std::string why = CannotRunAs(GetParam()); !why.empty()) GTEST_SKIP() << why;
        uid_ = UidOf(GetParam());
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterised test's name has a slash between the test and its parameter, which would
        // turn the folder name below into two levels.
        std::replace(name.begin(), name.end(), '/', '_');
        folder_ = fs::path("/tmp") / ("qx_rules_" + std::to_string(getpid()) + "_" + name);
        // The process id keeps runs at the same time apart, but ids are used again, so a folder
        // left by an earlier run may be in the way.
        fs::remove_all(folder_);
        makeFolder(folder_, 0700, uid_);
    }
    void TearDown() override {
        // Empty after a skipped SetUp, when there is nothing to remove.
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    static void makeFile(const fs::path &path, const std::string &text, mode_t mode, uid_t owner) {
        // The stream is a temporary, closed at the end of this statement, so the text is written
        // out before the mode and owner change. An existing file is emptied first.
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        GiveTo(path, owner);
    }
    // A settings file of the identity's own, read by nobody else.
    fs::path settings(const std::string &text) {
        // The name is fixed, so a second call in the same test replaces the earlier settings; a
        // test with several cases must run each case before it writes the next.
        const fs::path path = folder_ / "qx_epp.ini";
        makeFile(path, text, 0600, uid_);
        return path;
    }
    // Whom a file belongs to in a case: the identity itself, root, or a third user.
    enum class Owner { Self, Root, Other };
    // "Other" has to differ from the identity under test: for root it is the ordinary test user,
    // for that user it is yet another one. For root, Self and Root come to the same owner.
    uid_t uidOf(Owner owner) const {
        if (owner == Owner::Root) return 0;
        if (owner == Owner::Self) return uid_;
        return GetParam() == Identity::Root ? TestUserId() : OtherUserId();
    }
    // Owners other than the identity can only be made by root.
    bool canMake(Owner owner) const { return RunningAsRoot() || uidOf(owner) == uid_; }

    uid_t uid_ = 0;
    fs::path folder_;
};

INSTANTIATE_TEST_SUITE_P(RootAndUser, AsEachUser, ::testing::Values(Identity::Root, Identity::User),
                         [](const auto &info) { return std::string(IdentityName(info.param)); });

// ---- Log files ----------------------------------------------------------------

TEST_P(AsEachUser, NewLogFoldersAndFilesAreTheOwnersOnlyWhateverTheUmask) {
    const fs::path logs = folder_ / "logs" / "day";
    const fs::path config = settings("[DEBUGTRACE]\nDEBUG=11\n[NBQX]\nLOGPATH=" + logs.string() + "/\n");
    const uid_t uid = uid_;
    EXPECT_EQ(RunAs(GetParam(), [&] {
                  // With no umask, the modes found below are those the library asked for itself. A
                  // umask of 077 would make even a file created with 0666 look private. The change
                  // stays in the child process.
                  umask(0);
                  setenv("QX_EPP_CONFIG", config.c_str(), 1);
                  setenv("QX_EPP_COM4", (folder_ / "missing").c_str(), 1);
                  // A gtest failure raised in the child would not reach the parent's result, so
                  // the child gathers its complaints as text and the parent expects that text to
                  // be empty.
                  Findings found;
                  // The failed open writes a log line and a trace line.
                  found.expect(QX_EPP_OpenCom(4, 9600) == QX_EPP_E_OPEN_FAILED, "the open did not fail");
                  // Neither level exists beforehand, so the library has to make both; the parent
                  // folder is checked too because a private folder under an open one could be
                  // renamed or replaced.
                  for (const fs::path &path : {logs.parent_path(), logs}) {
                      const FileState state = StateOf(path);
                      found.expect(state.folder && state.mode == 0700 && state.owner == uid,
                                   path.string() + " is " + Octal(state.mode));
                  }
                  for (const fs::path &path : {logs / DayName("Para", "log"), logs / DayName("Log", "txt")}) {
                      const FileState state = StateOf(path);
                      found.expect(state.exists && state.mode == 0600 && state.owner == uid,
                                   path.string() + " is " + Octal(state.mode));
                  }
                  return found.text();
              }),
              "");
}

// What someone who can reach the log folder might leave under the day's
// name. The victim and the planted files are open to everyone (0666), so
// only the library's own checks keep it from writing through them.
TEST_P(AsEachUser, ALogFilePlantedUnderTheDaysNameIsNotWrittenThrough) {
    // Finishes a file made separately from the victim. mkfifo's mode is cut by the umask (0666
    // becomes 0644 under 022), and a copy made by root belongs to root, which would be no foreign
    // file when root is the identity. The two link cases do without this: a hard link shares the
    // victim's mode and owner, and chmod on a symbolic link would act on the victim.
    const auto planted = [](const fs::path &day, const fs::path &victim) {
        chmod(day.c_str(), 0666);
        GiveTo(day, StateOf(victim).owner);
    };
    const struct {
        const char *what;
        Owner victimOwner;
        std::function<void(const fs::path &victim, const fs::path &dayFile)> plant;
        // The start of the reason expected in the error text; what follows it, such as the uid's
        // number, is left open.
        const char *reason;
    } cases[] = {
        {"a symbolic link", Owner::Self, [](auto &victim, auto &day) { fs::create_symlink(victim, day); },
         "it is a symbolic link"},
        {"a hard link", Owner::Self, [](auto &victim, auto &day) { fs::create_hard_link(victim, day); },
         "it has another name (a hard link)"},
        {"a fifo", Owner::Self,
         [&](auto &victim, auto &day) {
             ASSERT_EQ(mkfifo(day.c_str(), 0666), 0);
             planted(day, victim);
         },
         "it is not a regular file"},
        {"another user's file", Owner::Other,
         [&](auto &victim, auto &day) {
             fs::copy_file(victim, day);
             planted(day, victim);
         },
         "it belongs to uid"},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!canMake(c.victimOwner)) continue;  // another user's file needs root to make it
        // The increment happens here, so the first case uses logs0 and victim-1. A skipped case
        // uses up no number.
        const fs::path logs = folder_ / ("logs" + std::to_string(index++));
        // The folder itself is private and belongs to the identity, so a refusal can come from the
        // planted file alone.
        makeFolder(logs, 0700, uid_);
        const fs::path victim = folder_ / (std::string("victim-") + std::to_string(index));
        makeFile(victim, "victim\n", 0666, uidOf(c.victimOwner));
        const fs::path dayFile = logs / DayName("Para", "log");
        c.plant(victim, dayFile);
        const fs::path config = settings("[DEBUGTRACE]\nDEBUG=1\n[NBQX]\nLOGPATH=" + logs.string() + "/\n");
        EXPECT_EQ(RunAs(GetParam(), [&] {
                      setenv("QX_EPP_CONFIG", config.c_str(), 1);
                      Findings found;
                      // Closing with no port open needs no device and still goes through the call
                      // log. It must also succeed: a log that cannot be written does not fail the
                      // call.
                      found.expect(QX_EPP_CloseCom() == QX_EPP_OK, "the call failed");
                      const std::string said = LastError();
                      found.expect(said.find("log file " + dayFile.string() + " not written: " + c.reason) == 0,
                                   "said: " + said);
                      return found.text();
                  }),
                  "");
        // Read by the parent once the child is done: the refusal message alone would not show that
        // nothing was written.
        EXPECT_EQ(ReadFile(victim), "victim\n");
        // This test follows a symbolic link, so the links and the foreign copy are read, while the
        // fifo is left out: opening a fifo to read would block with no writer at the other end.
        if (fs::is_regular_file(dayFile)) {
            EXPECT_EQ(ReadFile(dayFile), "victim\n");
        }
    }
}

// The folder in /tmp that stands in when neither XDG_STATE_HOME nor HOME is
// set is tried with an ordinary user of the test's own, whose /tmp/qx_epp-<uid>
// no one else uses; root's is shared with the machine's simulators.
TEST(StandInLogFolder, IsUsedOnlyWhenItIsTheUsersOwnAndPrivate) {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root to try a user of its own";
    const uid_t uid = TestUserId();
    const fs::path base = "/tmp/qx_epp-" + std::to_string(uid);
    const fs::path work = fs::path("/tmp") / ("qx_standin_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    // The ordinary user must be able to pass through this folder, made by root, to reach the
    // settings file and the link's target.
    chmod(work.c_str(), 0755);
    const fs::path config = work / "qx_epp.ini";
    std::ofstream(config) << "[DEBUGTRACE]\nDEBUG=1\n";
    GiveTo(config, uid);

    const struct {
        const char *what;
        std::function<void()> prepare;
        bool written;
        const char *reason;
    } cases[] = {
        {"missing: made 0700", [] {}, true, ""},
        {"the user's, 0700", [&] { makeFolder(base, 0700, uid); }, true, ""},
        {"the user's, open to others", [&] { makeFolder(base, 0755, uid); }, false, "others can reach it (mode 0755)"},
        {"root's", [&] { makeFolder(base, 0700, 0); }, false, "it belongs to uid 0"},
        {"a link to the user's private folder",
         [&] {
             // The target would pass the owner and mode rules by itself, so this case fails on the
             // link and nothing else.
             makeFolder(work / "elsewhere", 0700, uid);
             fs::create_directory_symlink(work / "elsewhere", base);
         },
         false, "it is not a folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(base);
        // Removing `base` when it is a link removes the link and leaves its target, so the target
        // needs a removal of its own.
        fs::remove_all(work / "elsewhere");
        c.prepare();
        EXPECT_EQ(RunAs(Identity::User, [&] {
                      unsetenv("XDG_STATE_HOME");
                      unsetenv("HOME");
                      setenv("QX_EPP_CONFIG", config.c_str(), 1);
                      Findings found;
                      found.expect(QX_EPP_CloseCom() == QX_EPP_OK, "the call failed");
                      const std::string said = LastError();
                      const std::string refusal = std::string("log folder ") + base.string() + " refused: " + c.reason;
                      // The whole text is compared, not its start: for root's folder it must end
                      // "refused: it belongs to uid 0; no log written". When the log is written,
                      // no error text may remain.
                      found.expect(c.written ? said.empty() : said == refusal + "; no log written", "said: " + said);
                      return found.text();
                  }),
                  "");
        const FileState folder = StateOf(base);
        // In the link case this path leads through the link into "elsewhere", so a log written
        // there would be found as well.
        const FileState log = StateOf(base / "trace" / DayName("Para", "log"));
        EXPECT_EQ(log.exists, c.written);
        if (c.written) {
            EXPECT_TRUE(folder.folder && folder.mode == 0700 && folder.owner == uid) << Octal(folder.mode);
            EXPECT_EQ(log.mode, 0600u);
        }
    }
    fs::remove_all(base);
    fs::remove_all(work);
}

// ---- The settings file --------------------------------------------------------

TEST_P(AsEachUser, ASettingsFileOthersCouldChangeIsIgnoredAndReadableKeysAreReported) {
    const std::string keys = "[QX_EPP]\nSamHostKey=404142434445464748494A4B4C4D4E4F\n";
    const struct {
        const char *what;
        Owner fileOwner;
        mode_t fileMode;
        Owner folderOwner;
        mode_t folderMode;
        bool withKeys;
        // Separate from `said`, because a report does not always mean a refusal: keys readable by
        // all are reported and the settings still apply.
        bool used;
        const char *said;  // the start of what LastErrorText holds, after "settings file PATH "
    } cases[] = {
        {"the owner's only", Owner::Self, 0600, Owner::Self, 0700, true, true, ""},
        {"readable by all, with settings but no keys", Owner::Self, 0644, Owner::Self, 0755, false, true, ""},
        {"keys readable by all", Owner::Self, 0644, Owner::Self, 0755, true, true,
         "holds the library's keys in [QX_EPP] and others can read it (mode 0644)"},
        {"keys readable by the group", Owner::Self, 0640, Owner::Self, 0750, true, true, ""},
        {"root's, readable by all", Owner::Root, 0644, Owner::Root, 0755, false, true, ""},
        {"the group may write", Owner::Self, 0664, Owner::Self, 0755, false, false,
         "ignored: users other than its owner can write to it (mode 0664)"},
        {"everyone may write", Owner::Self, 0666, Owner::Self, 0755, true, false,
         "ignored: users other than its owner can write to it (mode 0666)"},
        {"another user's", Owner::Other, 0644, Owner::Self, 0755, false, false, "ignored: it belongs to uid"},
        {"in a folder everyone may write", Owner::Self, 0600, Owner::Self, 0777, false, false,
         "ignored: others can write to its folder"},
        {"in a sticky folder everyone may write", Owner::Self, 0600, Owner::Self, 01777, false, true, ""},
        {"in another user's folder", Owner::Self, 0600, Owner::Other, 0755, false, false,
         "ignored: its folder"},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!canMake(c.fileOwner) || !canMake(c.folderOwner)) continue;  // other owners need root
        const fs::path logs = folder_ / ("logs" + std::to_string(index));
        // Each case gets a settings folder of its own, whose mode and owner can be varied while
        // `folder_` stays private. The log folder carries the same number, as the increment comes
        // after its name is made.
        const fs::path etc = folder_ / ("etc" + std::to_string(index++));
        makeFolder(etc, c.folderMode, uidOf(c.folderOwner));
        const fs::path file = etc / "qx_epp.ini";
        // Both variants have a [QX_EPP] section, so a report about keys has to come from the key
        // and not from the section being there.
        makeFile(file, "[DEBUGTRACE]\nDEBUG=1\n[NBQX]\nLOGPATH=" + logs.string() + "/\n" + (c.withKeys ? keys : "[QX_EPP]\nCheckReplySum=1\n"),
                 c.fileMode, uidOf(c.fileOwner));
        EXPECT_EQ(RunAs(GetParam(), [&] {
                      setenv("QX_EPP_CONFIG", file.c_str(), 1);
                      Findings found;
                      found.expect(QX_EPP_CloseCom() == QX_EPP_OK, "the call failed");
                      const std::string said = LastError();
                      const std::string expected = *c.said ? "settings file " + file.string() + " " + c.said : "";
                      // rfind with position 0 matches at the start of the text and nowhere else,
                      // which leaves the end, such as a uid, open. A case with nothing to say
                      // demands an empty text.
                      found.expect(expected.empty() ? said.empty() : said.rfind(expected, 0) == 0, "said: " + said);
                      return found.text();
                  }),
                  "");
        // This log folder is named nowhere but in the settings file under test, so a day's log in
        // it shows that the file was obeyed.
        EXPECT_EQ(fs::exists(logs / DayName("Para", "log")), c.used) << "the settings were used";
    }
}

// ---- The port -----------------------------------------------------------------

TEST_P(AsEachUser, ASecondOpenerOfThePortGetsMinusTwoWhileTheFirstHoldsIt) {
    PtyPeer pad;
    // The opener runs as the identity under test, which needs access to the device; otherwise the
    // open could fail for lack of permission instead of for being in use.
    GiveTo(pad.slavePath(), uid_);
    const std::string device = pad.slavePath();
    auto openPort = [device] {
        setenv("QX_EPP_CONFIG", "/nonexistent/qx_epp.ini", 1);
        setenv("QX_EPP_COM4", device.c_str(), 1);
        return QX_EPP_OpenCom(4, 9600);
    };
    // `opened` brings one byte from the holder once its open is decided; `release` carries no
    // data, and closing its write end tells the holder to let go.
    int opened[2], release[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(release), 0);
    ChildAs holder(GetParam(), [&] {
        // The child inherits this write end too. Left open here, it would keep the read below from
        // ever seeing the end of the pipe, and the holder would not finish.
        close(release[1]);
        const short result = openPort();
        const char answer = result == 0 ? '1' : '0';
        (void)!write(opened[1], &answer, 1);
        char ignored;
        // Blocks with the port held until the parent closes its write end; read then returns 0 and
        // the loop ends.
        while (read(release[0], &ignored, 1) > 0) {
        }
        QX_EPP_CloseCom();
        return result == 0 ? std::string() : "the first opener got " + std::to_string(result) + ": " + LastError();
    });
    // With the parent's copy closed, a holder that dies before it answers makes the read return 0
    // instead of blocking; `answer` then stays '0' and the second open is not tried.
    close(opened[1]);
    char answer = '0';
    EXPECT_EQ(read(opened[0], &answer, 1), 1);
    close(opened[0]);
    if (answer == '1') {
        EXPECT_EQ(RunAs(GetParam(), [&] {
                      Findings found;
                      const short result = openPort();
                      found.expect(result == QX_EPP_E_OPEN_FAILED, "the second opener got " + std::to_string(result));
                      found.expect(LastError() == "port 4: " + device + " is in use by another program",
                                   "said: " + LastError());
                      return found.text();
                  }),
                  "");
    }
    // This ends the holder's read loop, so it has to come before the wait below, or both processes
    // would wait for each other.
    close(release[1]);
    close(release[0]);
    EXPECT_EQ(holder.wait(), "");
    // A fresh process opens the port after the holder has ended, which shows that the hold leaves
    // nothing behind to block the next opener.
    EXPECT_EQ(RunAs(GetParam(),
                    [&] {
                        const short result = openPort();
                        QX_EPP_CloseCom();
                        return result == 0 ? std::string() : "not free again: " + LastError();
                    }),
              "");
}

}  // namespace
}  // namespace qxtest
