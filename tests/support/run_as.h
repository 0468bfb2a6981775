// SPDX-License-Identifier: Apache-2.0
// Rules about files and ports depend on who runs the library: this runs a
// check in a child process as root or as an ordinary user, the way people
// meet the rule. The child is a fork of the test, so it needs no access to
// the test program's files; it reports back a text, empty when all was well.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace qxtest {

enum class Identity { Root, User };

inline const char *IdentityName(Identity who) { return who == Identity::Root ? "root" : "user"; }

// How test names show the identity.
inline void PrintTo(Identity who, std::ostream *out) { *out << IdentityName(who); }

inline bool RunningAsRoot() { return geteuid() == 0; }

// The ordinary user of the tests. As root: an account-less uid of its own
// per test process, so its /tmp/qx_epp-<uid> belongs to this test alone.
// Otherwise: the user running the tests.
// Taken once, in the test process, so its children agree on it.
inline uid_t TestUserId() {
    static const uid_t id = RunningAsRoot() ? static_cast<uid_t>(61000 + getpid() % 3000) : geteuid();
    return id;
}
// Another ordinary user (only root can make files for it).
inline uid_t OtherUserId() { return static_cast<uid_t>(TestUserId() + 1); }

inline uid_t UidOf(Identity who) { return who == Identity::Root ? 0 : TestUserId(); }

// Why the identity cannot be tried here ("" when it can): root needs root.
inline std::string CannotRunAs(Identity who) {
    return who == Identity::Root && !RunningAsRoot() ? "root's side needs the tests to run as root" : "";
}

// Hands a path to `uid` (its group being the uid's number too); as another
// user only root can do this, and a path of our own needs nothing.
inline void GiveTo(const std::filesystem::path &path, uid_t uid) {
    if (RunningAsRoot()) {
        if (lchown(path.c_str(), uid, uid) != 0) throw std::runtime_error("lchown " + path.string());
    }
}

// The identity the tests run as.
inline Identity OwnIdentity() { return RunningAsRoot() ? Identity::Root : Identity::User; }

// How a child ends once its check is done: at once, leaving the test's own
// state to the parent, or as a program ends (exit handlers, static destructors).
enum class ChildEnd { Quick, Normal };

// A check running in a child process as `who`. wait() gives what it returned,
// or why it ended otherwise.
class ChildAs {
public:
    ChildAs(Identity who, const std::function<std::string()> &check, ChildEnd end = ChildEnd::Quick) {
        int channel[2];
        if (pipe(channel) != 0) throw std::runtime_error("pipe");
        const uid_t uid = UidOf(who);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            close(channel[0]);
            std::string result;
            if (geteuid() != uid && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
                result = "cannot become uid " + std::to_string(uid);
            } else {
                try {
                    result = check();
                } catch (const std::exception &error) {
                    result = std::string("exception: ") + error.what();
                }
            }
            std::size_t done = 0;
            while (done < result.size()) {
                const ssize_t put = write(channel[1], result.data() + done, result.size() - done);
                if (put <= 0) break;
                done += static_cast<std::size_t>(put);
            }
            close(channel[1]);
            if (end == ChildEnd::Normal) std::exit(0);
            _exit(0);  // no exit handlers: the test's own state is the parent's
        }
        close(channel[1]);
        channel_ = channel[0];
    }
    ~ChildAs() { wait(); }
    ChildAs(const ChildAs &) = delete;
    ChildAs &operator=(const ChildAs &) = delete;

    std::string wait() {
        if (pid_ <= 0) return result_;
        char chunk[512];
        for (ssize_t got; (got = read(channel_, chunk, sizeof chunk)) > 0;) result_.append(chunk, static_cast<std::size_t>(got));
        close(channel_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (!WIFEXITED(status)) result_ += " (the check ended by signal " + std::to_string(WTERMSIG(status)) + ")";
        return result_;
    }

private:
    pid_t pid_ = -1;
    int channel_ = -1;
    std::string result_;
};

inline std::string RunAs(Identity who, const std::function<std::string()> &check) {
    return ChildAs(who, check).wait();
}

// Collects what a check found wrong, for ChildAs.
class Findings {
public:
    void expect(bool ok, const std::string &what) {
        if (!ok) text_ += (text_.empty() ? "" : "\n") + what;
    }
    std::string text() const { return text_; }

private:
    std::string text_;
};

}  // namespace qxtest
