// SPDX-License-Identifier: Apache-2.0
// The control language, and the per-user port links the program makes.
#include "pty_host.h"
#include "qxsim/control.h"
#include "qxsim/line.h"
#include "qxsim/protocol.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

// Drives the control language and the port links against live objects and compares the literal
// answers. The Control fixture runs a PadServer for a SharedPad on the master end of a pty, and a
// ControlInterpreter works on the same pad and server, so a text command shows in what a host
// reads on the slave end. A fault armed by a command waits for a later request, so the order of
// sends and reads matters. The PortLinks tests need no pad: they point XDG_RUNTIME_DIR at a fresh
// folder and look at the links made there.
class Control : public ::testing::Test {
protected:
    // The constructor body runs after the members are built, so the server starts with the pty
    // open. Destruction runs in reverse order: the server goes before the pad and the pty it uses.
    Control() { server.start(); }
    qxsim::Pty pty;
    qxsim::SharedPad pad;
    qxsim::PadServer server{pad, pty.masterFd(), qxsim::ServerOptions{.pace = false}};
    bool quit = false;
    qxsim::ControlInterpreter control{pad, server, [this] { quit = true; }};
};

TEST_F(Control, CommandsAnswerOneLineEach) {
    struct Case { const char *line; const char *answer; };
    // One interpreter runs the whole table, so rows build on each other: slot 3 is emptied and
    // slot 4 filled early, and the status row reads that back as cards=-C-C. 4294967298 is 2^32 +
    // 2 and would pass for slot 2 if cut to 32 bits. nan compares false with both bounds, so a
    // plain "below 0 or above 1" check would let it through.
    const Case cases[] = {
        {"key 1 confirm cancel blank a", "ok 5 keys"},
        {"keys 12*.AH", "ok 6 keys"},
        {"key", "error: which keys?"},
        {"key x", "error: no key named x"},
        {"keys 1x", "error: no key for 'x'"},
        {"card remove 3", "ok slot 3 is empty"},
        {"card insert 4", "ok slot 4 holds a card"},
        {"card insert 5", "error: slot '5': a whole number from 1 to 4 is needed"},
        {"card insert 0", "error: slot '0': a whole number from 1 to 4 is needed"},
        {"card insert 3x", "error: slot '3x': a whole number from 1 to 4 is needed"},
        {"card remove -1", "error: slot '-1': a whole number from 1 to 4 is needed"},
        {"card remove +2", "error: slot '+2': a whole number from 1 to 4 is needed"},
        {"card insert 0x2", "error: slot '0x2': a whole number from 1 to 4 is needed"},
        {"card insert 4294967298", "error: slot '4294967298': a whole number from 1 to 4 is needed"},
        {"fault header-gap", "ok header-gap armed"},
        {"fault random 2", "error: the rate lies between 0 and 1"},
        {"fault random -0.1", "error: the rate lies between 0 and 1"},
        {"fault random nan", "error: the rate lies between 0 and 1"},
        {"fault random inf", "error: the rate lies between 0 and 1"},
        {"fault random 1e999", "error: the rate lies between 0 and 1"},
        {"fault random 0.5x", "error: the rate lies between 0 and 1"},
        {"fault random 1", "ok fault rate 1"},
        {"fault random 0", "ok fault rate 0"},
        {"fault lightning", "error: no fault named lightning"},
        {"fault status zz", "error: a status is two hex digits"},
        {"fault status A", "error: a status is two hex digits"},
        {"fault status 0A4", "error: a status is two hex digits"},
        {"fault status -4", "error: a status is two hex digits"},
        {"fault status", "error: a status is two hex digits"},
        {"status", "ok keypad=closed pin-entry=idle digits=0 slot=1 cards=-C-C"},
        {"", "error: empty command"},
        {"dance", "error: unknown command dance"},
    };
    for (const auto &c : cases) EXPECT_EQ(control.handle(c.line), c.answer) << c.line;
    EXPECT_FALSE(quit);
    EXPECT_EQ(control.handle("quit"), "ok bye");
    EXPECT_TRUE(quit);
}

TEST_F(Control, KeyPressesReachTheHost) {
    simtest::PtyHost host(pty.slavePath());
    // Opens the keypad for plain text; key presses on a closed keypad are not reported.
    host.send(qxsim::EncodeRequest(0x45, {0x03}));
    // Waiting for the reply makes sure the keypad is open before the keys are pressed. A reply
    // without data has 8 bytes: start, two length digits, two status digits, two checksum digits,
    // end.
    ASSERT_EQ(host.readFrame().size(), 8u);
    EXPECT_EQ(control.handle("key 4 confirm"), "ok 2 keys");
    EXPECT_EQ(host.readCount(2), (qxsim::Bytes{'4', 0x0D}));
}

// The armed status answers the next command but a version request, once, in
// place of the work; the command after it is carried out again.
TEST_F(Control, AnArmedStatusRefusesTheNextCommandButTheVersionRequest) {
    simtest::PtyHost host(pty.slavePath());
    // The status digits are bytes 3 and 4, after the start byte and the two length digits.
    const auto status = [](const qxsim::Bytes &frame) { return std::string(frame.begin() + 3, frame.begin() + 5); };
    EXPECT_EQ(control.handle("fault status a4"), "ok status a4 armed");
    host.send(qxsim::EncodeRequest(0x30, {}));
    EXPECT_EQ(status(host.readFrame()), "04");
    host.send(qxsim::EncodeRequest(0x45, {0x03}));
    const qxsim::Bytes refused = host.readFrame();
    // Armed as "a4", the status goes out in upper case like the other hex digits of a frame.
    EXPECT_EQ(status(refused), "A4");
    EXPECT_EQ(refused.size(), 8u) << "no data with the status";
    host.send(qxsim::EncodeRequest(0x45, {0x03}));
    EXPECT_EQ(status(host.readFrame()), "04");
}

class PortLinks : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's folder.
        runtime = std::filesystem::temp_directory_path() / ("qxsim-run-" + std::to_string(getpid()));
        std::filesystem::remove_all(runtime);
        std::filesystem::create_directories(runtime);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(runtime);
    }
    std::filesystem::path runtime;
};

TEST_F(PortLinks, LinkPointsAtTheDeviceAndGoesAwayWithIt) {
    std::string error;
    ASSERT_TRUE(qxsim::BindPortLink(3, "/dev/pts/77", error)) << error;
    const auto folder = runtime / "qx_epp";
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // read_symlink returns the link's text without following it, so the device need not exist.
    EXPECT_EQ(std::filesystem::read_symlink(folder / "COM3"), "/dev/pts/77");
    // Another simulator took the port since: its link stays.
    ASSERT_TRUE(qxsim::BindPortLink(3, "/dev/pts/78", error));
    // The link now names pts/78, so an unbind for pts/77 must leave it alone.
    qxsim::UnbindPortLink(3, "/dev/pts/77");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "COM3"));
    qxsim::UnbindPortLink(3, "/dev/pts/78");
    // exists() on the path would follow the link and answer false for a dangling one that is still
    // there; symlink_status looks at the link itself.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "COM3")));
}

TEST_F(PortLinks, FolderOpenToOthersIsRefused) {
    std::filesystem::create_directories(runtime / "qx_epp");
    // The mode is set by chmod because the umask can take bits away when a folder is created.
    chmod((runtime / "qx_epp").c_str(), 0777);
    std::string error;
    EXPECT_FALSE(qxsim::BindPortLink(3, "/dev/pts/77", error));
    EXPECT_NE(error.find("open to others"), std::string::npos) << error;
}

}  // namespace
