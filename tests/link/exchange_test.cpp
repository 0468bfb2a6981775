// SPDX-License-Identifier: Apache-2.0
// The port, the command exchange and the first calls, against a scripted pad
// on a real pty.
#include <chrono>
#include <cstring>

#include "link/comm_port.h"
#include "link/exchange.h"
#include "support/link_fixture.h"
#include "support/pad_script.h"

namespace qxtest {
namespace {

using Clock = std::chrono::steady_clock;

// Real elapsed time, from a clock that cannot be set back. The hang-up test needs it because it
// runs without the virtual clock.
long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Written as hex digits, the way reply data travels: 28 + 4 + 16 + 4 = 52 digits for 26 bytes. The
// version comes out of the call as decoded text, the serial and further data as the digits
// themselves.
const std::string kVersionRecord =
    "51582D4550502D56322E312E3034"  // "QX-EPP-V2.1.04": 14 bytes of version text
    "0000"                          // not used
    "0123456789ABCDEF"              // serial data
    "A5A5";                         // further data

class PortTest : public LinkTest {};

TEST_F(PortTest, OpenCloseEdgeCases) {
    EXPECT_EQ(QX_EPP_CloseCom(), QX_EPP_OK);  // never opened
    EXPECT_EQ(QX_EPP_OpenCom(kTestPort, 14400), QX_EPP_OK);
    // A second open keeps the first port: port 8 leads nowhere but is not tried.
    EXPECT_EQ(QX_EPP_OpenCom(8, 115200), QX_EPP_OK);
    // The read below can succeed only if the open port still leads to this peer, so it proves that
    // the second open changed nothing.
    peer_->answerAll(PtyPeer::Reply("04" + kVersionRecord));
    char version[65] = {}, serial[33] = {}, more[9] = {};
    EXPECT_EQ(QX_EPP_PinReadVersion(version, serial, more), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_CloseCom(), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_CloseCom(), QX_EPP_OK);
    // The port has to be closed by now: while one is open, another open answers OK without trying
    // its own path.
    setenv("QX_EPP_COM8", "/nonexistent/tty", 1);
    EXPECT_EQ(QX_EPP_OpenCom(8, 9600), QX_EPP_E_OPEN_FAILED);
    setenv("QX_EPP_COM8", "/dev/null", 1);  // not a serial line
    EXPECT_EQ(QX_EPP_OpenCom(8, 9600), QX_EPP_E_OPEN_FAILED);
    // The environment belongs to the whole process, so a leftover path would reach later tests.
    unsetenv("QX_EPP_COM8");
}

TEST(BaudRates, UnsupportedRatesRunAt9600) {
    EXPECT_EQ(qx::SupportedBaud(14400), 9600);
    EXPECT_EQ(qx::SupportedBaud(9600), 9600);
    EXPECT_EQ(qx::SupportedBaud(115200), 115200);
    EXPECT_EQ(qx::SupportedBaud(56000), 56000);
    EXPECT_EQ(qx::SupportedBaud(0), 9600);
}

class VersionTest : public LinkTest {};

TEST_F(VersionTest, ReadsTheRecordIntoThreeOutputs) {
    open();
    peer_->answerAll(PtyPeer::Reply("04" + kVersionRecord));
    char version[65], serial[33], more[9];
    // The filler shows that the call ends the text itself: without a zero after the 14 characters,
    // the comparison would run on into the x's.
    std::memset(version, 'x', sizeof version);
    ASSERT_EQ(QX_EPP_PinReadVersion(version, serial, more), QX_EPP_OK);
    EXPECT_STREQ(version, "QX-EPP-V2.1.04");
    EXPECT_STREQ(serial, "0123456789ABCDEF");
    EXPECT_STREQ(more, "A5A5");
    ASSERT_EQ(peer_->frames().size(), 1u);
    // Start byte, length 01, command 30, checksum 31 (01 xor 30), end byte. The literal is split
    // after the start byte because a hex escape would swallow the digits that follow it.
    EXPECT_EQ(peer_->frames()[0], std::string("\x02" "013031" "\x03"));
}

TEST_F(VersionTest, FailuresLeaveOutputsUntouched) {
    char version[65] = "old", serial[33] = "old", more[9] = "old";
    EXPECT_EQ(QX_EPP_PinReadVersion(version, serial, more), QX_EPP_E_NOT_SENT);  // port closed
    open();
    peer_->answerAll(PtyPeer::Reply("F3"));
    EXPECT_EQ(QX_EPP_PinReadVersion(version, serial, more), QX_EPP_E_STATUS_F3);
    EXPECT_STREQ(version, "old");
    EXPECT_STREQ(serial, "old");
    EXPECT_STREQ(more, "old");
    // The pad would still answer F3, so this result shows that a null output is caught before the
    // pad's status counts.
    EXPECT_EQ(QX_EPP_PinReadVersion(nullptr, serial, more), QX_EPP_E_BAD_ARGUMENT);
}

// A version record of another length is no version record: the outputs stay.
TEST_F(VersionTest, RecordOfAnotherLengthIsNoRecord) {
    open();
    const std::string record = "51582D4550502D56322E312E3034" "0000" "0123456789ABCDEF" "0102";
    // A full record is 52 digits; these have 40 (20 bytes) and 54 (27 bytes). Both carry the
    // success status 04, so it is the length alone that makes the call report a missing reply.
    for (const std::string &data : {record.substr(0, 40), record + "00"}) {
        peer_->answerAll(PtyPeer::Reply("04" + data));
        char version[65] = "old", serial[33] = "old", more[9] = "old";
        EXPECT_EQ(QX_EPP_PinReadVersion(version, serial, more), QX_EPP_E_NO_REPLY) << data.size();
        EXPECT_STREQ(version, "old");
        EXPECT_STREQ(serial, "old");
        EXPECT_STREQ(more, "old");
    }
}

class CommandTest : public LinkTest {};

TEST_F(CommandTest, PayloadsOfInitialisationAndDesParameters) {
    open();
    peer_->answerAll(PtyPeer::Reply("04"));
    const struct {
        int mode;
        const char *payload;
    } inits[] = {{1, "38"}, {0, ""}, {2, ""}, {-1, ""}};
    // Of these modes, 1 alone carries a payload; the others, the negative one included, send the
    // bare command. The frames are cleared on each pass so that index 0 is this mode's frame.
    for (const auto &c : inits) {
        peer_->clearFrames();
        EXPECT_EQ(QX_EPP_PinInitialization(c.mode), QX_EPP_OK);
        ASSERT_EQ(peer_->frames().size(), 1u);
        EXPECT_EQ(PtyPeer::CommandOf(peer_->frames()[0]), "31");
        EXPECT_EQ(PtyPeer::PayloadOf(peer_->frames()[0]), c.payload) << c.mode;
    }
    peer_->clearFrames();
    EXPECT_EQ(QX_EPP_SetDesPara(1, 0x33), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_SetDesPara(0x10004, 0x10), QX_EPP_OK);  // the low 16 bits count
    // The 16 bits that are kept must still fit one byte: 0x10004 becomes 0004 and goes out as 04,
    // while 256 is 0100 and is refused.
    EXPECT_EQ(QX_EPP_SetDesPara(256, 0), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(QX_EPP_SetDesPara(0, -1), QX_EPP_E_BAD_ARGUMENT);
    const auto frames = peer_->frames();
    ASSERT_EQ(frames.size(), 2u);  // the refused ones sent nothing
    // Length 03 counts the command and two payload bytes; the checksum is 03 xor 46 xor 01 xor 33
    // = 77.
    EXPECT_EQ(frames[0], std::string("\x02" "0346013377" "\x03"));
    EXPECT_EQ(PtyPeer::PayloadOf(frames[1]), "0410");
}

TEST_F(CommandTest, OversizedPayloadIsRefusedUnsent) {
    open();
    peer_->answerAll(PtyPeer::Reply("04"));
    std::string reply = "stale";
    // The payload is hex text, two digits a byte: 252 bytes (504 digits) are one too many, while
    // 251 go out below. A refused call still empties the reply, so old data cannot pass for an
    // answer.
    EXPECT_EQ(qx::ExchangeCommand(0x36, 252, std::string(504, 'A'), reply, 2), QX_EPP_E_BAD_ARGUMENT);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(qx::ExchangeCommand(0x36, 3, "ABCD", reply, 2), QX_EPP_E_BAD_ARGUMENT);  // text shorter than its length
    EXPECT_EQ(qx::ExchangeCommand(0x36, 251, std::string(502, 'A'), reply, 2), 0);
    EXPECT_EQ(peer_->frames().size(), 1u);
}

// How the exchange copes with what a pad, a line or a broken pad may send.
TEST_F(CommandTest, ReplyShapes) {
    useVirtualTime();
    open();
    // Each chunk is text and the delay in milliseconds before it. In "reply in pieces", length 03
    // covers the status 04 and the data bytes AB and CD, and gaps of 100 ms are tolerated. The 700
    // ms gap falls between the two length digits: it is shorter than the one-second time-out of
    // the command, so it is the limit inside the header that ends that call.
    const ReplyCase cases[] = {
        {"garbage before the start byte", {{"\xFF\x13garbage" + PtyPeer::Reply("041234")}}, QX_EPP_OK, "1234"},
        {"length 00", {{"\x02" "0004" "04"}}, QX_EPP_OK, ""},
        {"status only", {{PtyPeer::Reply("04")}}, QX_EPP_OK, ""},
        {"pad status 15", {{PtyPeer::Reply("15")}}, QX_EPP_E_BAD_ARGUMENT, ""},
        {"pad status 80", {{PtyPeer::Reply("80")}}, QX_EPP_E_NO_REPLY, ""},
        {"unknown status", {{PtyPeer::Reply("99")}}, QX_EPP_E_STATUS_F7, ""},
        {"reply in pieces", {{"\x02" "03"}, {"04AB", 100}, {"CD00\x03", 100}}, QX_EPP_OK, "ABCD"},
        {"header gap over 500 ms", {{"\x02" "0"}, {"304AB00\x03", 700}}, QX_EPP_E_NO_REPLY, ""},
        {"body stops short", {{"\x02" "0504AB"}}, QX_EPP_E_NO_REPLY, ""},
        {"length field not hex", {{"\x02" "ZZ0400"}}, QX_EPP_E_NO_REPLY, ""},
        {"no answer", {}, QX_EPP_E_NO_REPLY, ""},
    };
    for (const auto &c : cases) {
        // One open port serves all the cases, so what one leaves on the line, such as the late
        // half after the header gap, must not spoil the next.
        peer_->setHandler([&c](const std::string &) { return c.answer; });
        std::string reply;
        EXPECT_EQ(qx::ExchangeCommand(0x30, 0, "", reply, 1), c.result) << c.name;
        EXPECT_EQ(reply, c.data) << c.name;
    }
}

TEST_F(CommandTest, ByteAfterTheReplyStaysQueuedForTheKeyWait) {
    VirtualClock &clock = useVirtualTime();
    open();
    peer_->answerAll(PtyPeer::Reply("04") + "*");
    std::string reply;
    ASSERT_EQ(qx::ExchangeCommand(0x30, 0, "", reply, 2), 0);
    // The end byte and the key byte that follow the checksum are left for the key wait.
    qx::CommPort &port = qx::CommPort::Instance();
    // A wait returns the number of bytes it got, and Received() then starts with them, so index 0
    // is the end byte first and the star after the second wait.
    ASSERT_EQ(port.WaitKey(1, 1000), 1);
    EXPECT_EQ(port.Received()[0], '\x03');
    ASSERT_EQ(port.WaitKey(1, 1000), 1);
    EXPECT_EQ(port.Received()[0], '*');
    // Both bytes are taken by now, so this wait finds nothing queued and must last its full 150 ms
    // of virtual time.
    const std::uint64_t start = clock.elapsedMs();
    EXPECT_EQ(port.WaitKey(1, 150), qx::CommPort::kTimeout);
    EXPECT_GE(clock.elapsedMs() - start, 150u);
}

TEST_F(CommandTest, KeyWaitSeesAKeyPressedLater) {
    VirtualClock &clock = useVirtualTime();
    open();
    // Scheduled beforehand because the wait blocks this thread; the star is sent when virtual time
    // reaches 100 ms.
    clock.after(100, [this] { peer_->send("*"); });
    qx::CommPort &port = qx::CommPort::Instance();
    EXPECT_EQ(port.WaitKey(1, -1), 1);  // a negative wait lasts until the key comes
    EXPECT_EQ(port.Received()[0], '*');
}

TEST_F(CommandTest, PortClosedOrPadGone) {
    std::string reply;
    EXPECT_EQ(qx::ExchangeCommand(0x30, 0, "", reply, 2), QX_EPP_E_NOT_SENT);
    // With no port open, a key wait reports a time-out and not an error of its own.
    EXPECT_EQ(qx::CommPort::Instance().WaitKey(1, 50), qx::CommPort::kTimeout);
    open();
    // Only the far end goes away; the library's port stays open, so the result is a missing reply
    // and not the "not sent" of a closed port.
    peer_->hangUp();
    const auto start = Clock::now();
    EXPECT_EQ(qx::ExchangeCommand(0x30, 0, "", reply, 2), QX_EPP_E_NO_REPLY);
    EXPECT_LT(MsSince(start), 2500);  // never longer than the command's own time-out
}

}  // namespace
}  // namespace qxtest

namespace qxtest {
namespace {

void QX_EPP_CALL CountCalls(void *context) { ++*static_cast<int *>(context); }

// The hook runs about every 10 ms while a call waits, whether nothing
// arrives or a reply trickles in byte by byte; removed, it runs no more.
TEST_F(CommandTest, IdleHookRunsEveryTenMillisecondsWhileWaiting) {
    VirtualClock &clock = useVirtualTime();
    std::vector<Chunk> trickle;
    // 400 digits at one byte a millisecond keep the call waiting for some 400 ms, enough for about
    // 40 hook runs although data never pauses for 10 ms.
    for (char byte : PtyPeer::Reply("04" + std::string(400, '0'))) trickle.push_back({std::string(1, byte), 1});
    const struct {
        const char *what;
        std::vector<Chunk> answer;
        short result;
    } cases[] = {
        {"nobody answers for a second", {}, QX_EPP_E_NO_REPLY},
        {"a reply arrives one byte a millisecond", trickle, QX_EPP_OK},
    };
    open();
    int calls = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        peer_->setHandler([&c](const std::string &) { return c.answer; });
        calls = 0;
        QX_EPP_SetIdleHook(&CountCalls, &calls);
        const std::uint64_t before = clock.elapsedMs();
        std::string reply;
        EXPECT_EQ(qx::ExchangeCommand(0x30, 0, "", reply, 1), c.result);
        // The hook holds the address of a local counter, so it must be gone before the test
        // returns.
        QX_EPP_SetIdleHook(nullptr, nullptr);
        const int slices = static_cast<int>((clock.elapsedMs() - before) / 10);
        // The silent case waits about 1000 ms, which makes 100 slices and allows 98 to 101 runs.
        // The margin covers slices cut short at either end of the wait.
        EXPECT_GE(calls, slices - 2);
        EXPECT_LE(calls, slices + 1);
    }
    // The same slow reply is awaited again with the hook removed, so a count that stays put shows
    // that it no longer runs.
    const int before = calls;
    std::string reply;
    qx::ExchangeCommand(0x30, 0, "", reply, 1);
    EXPECT_EQ(calls, before);
}

}  // namespace
}  // namespace qxtest
