// SPDX-License-Identifier: Apache-2.0
// The in-process pad on a real pty: frames in and out, key reports, faults and
// the state file, as a host sees them.
#include "pty_host.h"
#include "qxsim/harness.h"
#include "qxsim/line.h"
#include "qxsim/server.h"
#include "qxsim/protocol.h"
#include "sim_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

using namespace simtest;
using namespace std::chrono_literals;

namespace {

std::string AsText(const Bytes &b) { return std::string(b.begin(), b.end()); }
const Bytes kVersionRequest = qxsim::EncodeRequest(0x30, {});
const Bytes kTerminalRequest = qxsim::EncodeRequest(0x38, {});

class Harness : public ::testing::Test {
protected:
    qxsim::InProcessPad pad;
    PtyHost host{pad.devicePath()};
};

TEST_F(Harness, AnswersRequestsOnThePty) {
    host.send(kVersionRequest);
    const std::string reply = AsText(host.readFrame());
    ASSERT_EQ(reply.size(), 1 + 2 + 2 + 52 + 2 + 1u);
    EXPECT_EQ(reply.substr(0, 5), "\x02" "1B04");
    EXPECT_EQ(reply.back(), '\x03');

    // A bad checksum is answered with status 15.
    host.send(Bytes{0x02, '0', '1', '3', '0', '3', '2', 0x03});
    EXPECT_EQ(AsText(host.readFrame()), "\x02" "011514\x03");
}

TEST_F(Harness, KeysReachTheHostOnlyWhileTheKeypadIsOpen) {
    pad.pressKey('1');
    host.send(qxsim::EncodeRequest(0x45, {0x03}));
    EXPECT_EQ(AsText(host.readFrame()), "\x02" "010405\x03") << "no key byte before the reply";
    ASSERT_TRUE(pad.waitForKeypadMode(qxsim::kKeypadPlain, 2s));
    pad.pressKeys("7A");
    EXPECT_EQ(AsText(host.readCount(2)), "7A");

    pad.injectFault(qxsim::Fault::DropKeyByte);
    pad.pressKeys("12");
    EXPECT_EQ(AsText(host.readCount(1)), "2");
}

TEST_F(Harness, PinEntryReportsMaskedDigits) {
    pad.model().setWorkingKey(0, 0, FromHex("0123456789ABCDEF"));
    host.send(qxsim::EncodeRequest(0x35, {4, 1, 2, 0, 30}));
    EXPECT_EQ(AsText(host.readFrame()), "\x02" "010405\x03");
    ASSERT_TRUE(pad.waitForPinEntry(2s));
    pad.pressKeys("1234\r");
    EXPECT_EQ(AsText(host.readCount(5)), "****\r");
    ASSERT_TRUE(pad.waitForPinEntry(0ms) == false);
    host.send(qxsim::EncodeRequest(0x42, {}));
    const std::string reply = AsText(host.readFrame());
    ASSERT_EQ(reply.size(), 1 + 2 + 2 + 18 + 2 + 1u);
    EXPECT_EQ(reply.substr(5, 16), ToHex(EcbEncrypt(FromHex("0123456789ABCDEF"), FromHex("31323334FFFFFFFF"))));
}

TEST_F(Harness, RepliesCarryTheInjectedFaults) {
    const std::string terminal = "\x02" "0904" "0000000000000000" "0D\x03";
    // Each fault hits one reply; the terminal number request that follows shows the line is sound again.
    pad.injectFault(qxsim::Fault::WrongStatus);
    host.send(kTerminalRequest);
    EXPECT_EQ(AsText(host.readFrame()).substr(3, 2), "99");

    pad.injectFault(qxsim::Fault::GarbageBeforeStart);
    host.send(kTerminalRequest);
    std::string noisy = AsText(host.readFrame());
    ASSERT_GE(noisy.size(), terminal.size() + 5);
    EXPECT_EQ(noisy.substr(5), terminal);
    EXPECT_EQ(noisy.substr(0, 5).find('\x02'), std::string::npos);

    pad.injectFault(qxsim::Fault::HeaderGap);
    host.send(kTerminalRequest);
    EXPECT_EQ(AsText(host.readFrame()), terminal);

    pad.injectFault(qxsim::Fault::NoAnswer);
    host.send(kTerminalRequest);
    host.send(kVersionRequest);
    EXPECT_EQ(AsText(host.readFrame()).substr(0, 3), "\x02" "1B") << "only the second request is answered";

    pad.injectFault(qxsim::Fault::TruncatedBody);
    host.send(kTerminalRequest);
    host.send(kTerminalRequest);
    const std::string both = AsText(host.readFrame());
    ASSERT_GT(both.size(), terminal.size());
    EXPECT_EQ(both.substr(both.size() - terminal.size()), terminal);
    EXPECT_EQ(both.substr(0, both.size() - terminal.size()), terminal.substr(0, both.size() - terminal.size()));
}

TEST(HarnessPort, BindPortSetsTheVariableUntilThePadGoes) {
    {
        qxsim::InProcessPad pad;
        pad.bindPort(7);
        ASSERT_NE(std::getenv("QX_EPP_COM7"), nullptr);
        EXPECT_EQ(std::getenv("QX_EPP_COM7"), pad.devicePath());
    }
    EXPECT_EQ(std::getenv("QX_EPP_COM7"), nullptr);
}

TEST(HarnessState, StateFileIsOwnerOnlyAndSurvivesARestart) {
    const auto path = std::filesystem::temp_directory_path() / ("qxsim-state-" + std::to_string(getpid()));
    std::filesystem::remove(path);
    {
        qxsim::InProcessPad pad({.stateFile = path.string()});
        PtyHost host(pad.devicePath());
        host.send(qxsim::EncodeRequest(0x32, FromHex("02 0123456789ABCDEF")));
        EXPECT_EQ(AsText(host.readFrame()), "\x02" "010405\x03");
    }
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    {
        qxsim::InProcessPad pad({.stateFile = path.string()});
        EXPECT_EQ(pad.model().masterKey(2), FromHex("0123456789ABCDEF"));
    }
    std::filesystem::remove(path);
}

// Paced, both directions take their line time: the pad answers a request only
// once its last byte would have crossed, and its reply takes as long again.
// Only a lower bound is checked; a busy machine can make it later, never sooner.
TEST(HarnessPacing, ARequestArrivesOnlyWhenItsLastByteHasCrossedTheLine) {
    qxsim::HarnessOptions options;
    options.server.pace = true;
    options.server.baud = 1200;  // 8.3 ms a byte
    qxsim::InProcessPad pad(options);
    PtyHost host(pad.devicePath());
    const Bytes request = qxsim::EncodeRequest(0x38, FromHex("0102030405060708"));
    const std::string expected = "\x02" "0904" "0102030405060708" "05\x03";
    ASSERT_EQ(request.size(), expected.size());

    const auto start = std::chrono::steady_clock::now();
    host.send(request);
    const std::string reply = AsText(host.readFrame());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply, expected);
    const auto lineTime = std::chrono::microseconds(10'000'000 / 1200) * (request.size() + reply.size());
    EXPECT_GE(took, lineTime) << "request and reply crossed faster than the line carries them";
}

}  // namespace

namespace {

TEST(ServerFaults, DisconnectIgnoresTheHostUntilTheLineIsBack) {
    qxsim::Pty pty;
    qxsim::SharedPad pad;
    qxsim::ServerOptions options;
    options.pace = false;
    options.disconnectTime = 200ms;
    qxsim::PadServer server(pad, pty.masterFd(), options);
    server.start();
    PtyHost host(pty.slavePath());

    server.injectFault(qxsim::Fault::Disconnect);
    host.send(kTerminalRequest);  // takes the fault: no answer, the line goes dead
    host.send(kVersionRequest);   // lost on the dead line
    // Ask for the terminal number until the line answers again: no version reply may come first.
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (reply.empty() && std::chrono::steady_clock::now() < deadline) {
        host.send(kTerminalRequest);
        reply = AsText(host.readFrame(100ms));
    }
    EXPECT_EQ(reply.substr(0, 5), "\x02" "0904");
}

}  // namespace

namespace {

// A pty's slave end is a tty like a serial port: the pad serves it as one, and
// the host talks on the master end.
TEST(SerialLine, PadServesATtyDevice) {
    qxsim::Pty pty;
    qxsim::SerialDevice line(pty.slavePath(), 19200);
    qxsim::SharedPad pad;
    qxsim::PadServer server(pad, line.fd(), qxsim::ServerOptions{.pace = false});
    server.start();
    const Bytes request = kTerminalRequest;
    ASSERT_EQ(write(pty.masterFd(), request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((reply.empty() || reply.back() != '\x03') && std::chrono::steady_clock::now() < deadline) {
        pollfd p{pty.masterFd(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char byte;
        if (read(pty.masterFd(), &byte, 1) == 1) reply += byte;
    }
    EXPECT_EQ(reply, "\x02" "0904" "0000000000000000" "0D\x03");
    EXPECT_THROW(qxsim::SerialDevice(pty.slavePath(), 12345), std::runtime_error);
    EXPECT_THROW(qxsim::SerialDevice("/nonexistent/tty", 9600), std::runtime_error);
}

}  // namespace
