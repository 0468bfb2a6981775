// SPDX-License-Identifier: Apache-2.0
// The time limits a caller can observe - the settle after opening the port,
// the reply time-out, the 500 ms rules inside a reply, key waits - on a line
// in memory in virtual time, so each is exact and costs no real time.
//
// A byte due in the very millisecond a wait gives up may count either way:
// the rows keep a millisecond clear of that edge.
#include <cstdlib>
#include <string>
#include <vector>

#include "link/deadline.h"
#include "link/exchange.h"
#include "support/link_fixture.h"
#include "support/pad_script.h"

namespace qxtest {
namespace {

class TimeLimitTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        clock_ = &useVirtualTime();
    }

    // Lets whatever the last case still had on its way arrive; the next
    // request discards it.
    void settle() { clock_->advance(10'000); }

    VirtualClock *clock_ = nullptr;
};

TEST_F(TimeLimitTest, OpeningThePortWaits200MsWhateverTheOutcome) {
    std::uint64_t before = clock_->elapsedMs();
    EXPECT_EQ(QX_EPP_OpenCom(kTestPort, 9600), QX_EPP_OK);
    EXPECT_EQ(clock_->elapsedMs() - before, 200u);
    QX_EPP_CloseCom();
    setenv("QX_EPP_COM8", "/nonexistent/tty", 1);
    before = clock_->elapsedMs();
    EXPECT_EQ(QX_EPP_OpenCom(8, 9600), QX_EPP_E_OPEN_FAILED);
    EXPECT_EQ(clock_->elapsedMs() - before, 200u);
    unsetenv("QX_EPP_COM8");
}

// The reply to a version request: "\x02" "03" "04" "1234" "31" "\x03".
const std::string kReply = ScriptedPeer::Reply("041234");

TEST_F(TimeLimitTest, ReplyTimeOutAndThe500MsRules) {
    const ReplyCase cases[] = {
        // The 2 s count from the end of sending: the 8-byte request takes 9 ms at 9600 baud.
        {"reply begins as the 2 s run out", {{kReply, 2008}}, QX_EPP_OK, "1234"},
        {"reply begins after 2 s", {{kReply, 2011}}, QX_EPP_E_NO_REPLY, ""},
        // A stray byte (the last reply's end byte, late) does not begin the reply.
        {"stray byte, then the reply 1 s later", {{"\x03"}, {kReply, 1000}}, QX_EPP_OK, "1234"},
        {"stray byte, then no reply", {{"\x03"}}, QX_EPP_E_NO_REPLY, ""},
        {"header gap of 500 ms", {{kReply.substr(0, 2)}, {kReply.substr(2), 500}}, QX_EPP_OK, "1234"},
        {"header gap over 500 ms", {{kReply.substr(0, 2)}, {kReply.substr(2), 502}}, QX_EPP_E_NO_REPLY, ""},
        // The header's limit is the silence between bytes, not the header's time in all.
        {"header bytes 400 ms apart",
         {{kReply.substr(0, 1)}, {kReply.substr(1, 1), 400}, {kReply.substr(2, 1), 400}, {kReply.substr(3), 400}},
         QX_EPP_OK, "1234"},
        // In the body too the line may fall silent for 500 ms; a body that
        // stops short of its length is no reply.
        {"body silent for 500 ms", {{kReply.substr(0, 7)}, {kReply.substr(7), 500}}, QX_EPP_OK, "1234"},
        {"body silent for over 500 ms", {{kReply.substr(0, 7)}, {kReply.substr(7), 502}}, QX_EPP_E_NO_REPLY, ""},
        // The body may take the time its 8 bytes need at 9600 baud (9 ms) and 500 ms more.
        {"body bytes 250 ms apart", {{kReply.substr(0, 5)}, {kReply.substr(5, 2), 250}, {kReply.substr(7), 250}},
         QX_EPP_OK, "1234"},
        {"body bytes 300 ms apart", {{kReply.substr(0, 5)}, {kReply.substr(5, 2), 300}, {kReply.substr(7), 300}},
         QX_EPP_E_NO_REPLY, ""},
    };
    open();
    for (const auto &c : cases) {
        peer_->setHandler([&c](const std::string &) { return c.answer; });
        std::string reply;
        EXPECT_EQ(qx::ExchangeCommand(0x30, 0, "", reply, 2), c.result) << c.name;
        EXPECT_EQ(reply, c.data) << c.name;
        settle();
    }
}

// A long body at a slow rate takes seconds: as long as its bytes come at the
// line's pace, it is read whole; a body slower than its line is no reply,
// even when no silence in it reaches 500 ms.
TEST_F(TimeLimitTest, ALongBodyMayTakeTheTimeItsLineNeeds) {
    const std::string data(508, 'A');  // the longest reply: LL FF, a body of 512 bytes
    const std::string reply = ScriptedPeer::Reply("04" + data);
    const struct {
        const char *name;
        int baud;
        int chunkPauseMs;    // before each 16 bytes of the body
        int silenceAtChunk;  // the pause before this chunk is 500 ms instead (0: none)
        short result;
    } cases[] = {
        {"1200 baud, at the line's pace (4.3 s)", 1200, 134, 0, QX_EPP_OK},
        {"1200 baud, at half the line's pace", 1200, 267, 0, QX_EPP_E_NO_REPLY},
        {"9600 baud, at the line's pace (0.5 s)", 9600, 17, 0, QX_EPP_OK},
        {"2400 baud, with one silence of 500 ms", 2400, 67, 10, QX_EPP_OK},
    };
    for (const auto &c : cases) {
        std::vector<Chunk> answer{{reply.substr(0, 3)}};
        for (std::size_t at = 3; at < reply.size(); at += 16) answer.push_back({reply.substr(at, 16), c.chunkPauseMs});
        if (c.silenceAtChunk > 0) answer[static_cast<std::size_t>(c.silenceAtChunk)].delayMs = 500;
        peer_->setHandler([&answer](const std::string &) { return answer; });
        ASSERT_EQ(QX_EPP_OpenCom(kTestPort, c.baud), QX_EPP_OK);
        std::string got;
        EXPECT_EQ(qx::ExchangeCommand(0x30, 0, "", got, 2), c.result) << c.name;
        EXPECT_EQ(got, c.result == 0 ? data : "") << c.name;
        QX_EPP_CloseCom();
        settle();
    }
}

// Milliseconds `bytes` bytes take at `baud` with a start bit, 8 data bits and a stop bit.
int LineMs(int bytes, int baud) { return (bytes * 10 * 1000 + baud - 1) / baud; }

// The reply time-out counts from the end of sending: on a slow line the
// longest request (251 bytes, a frame of 510) takes longer than the 2 s.
TEST_F(TimeLimitTest, TheReplyTimeOutCountsFromTheEndOfSending) {
    const std::string payload(502, 'A');
    const int frameBytes = 8 + 502;
    for (int baud : {300, 600, 1200, 9600}) {
        ASSERT_EQ(QX_EPP_OpenCom(kTestPort, baud), QX_EPP_OK);
        const int due = 2000 + LineMs(frameBytes, baud);
        for (const auto &[delayMs, result] : {std::pair{due - 2, QX_EPP_OK}, std::pair{due + 2, QX_EPP_E_NO_REPLY}}) {
            peer_->setHandler([delayMs = delayMs](const std::string &) {
                return std::vector<Chunk>{{ScriptedPeer::Reply("04"), delayMs}};
            });
            std::string reply;
            EXPECT_EQ(qx::ExchangeCommand(0x36, 251, payload, reply, 2), result) << baud << " baud, " << delayMs;
            settle();
        }
        QX_EPP_CloseCom();
    }
}

// A second open at another rate keeps the line at its first rate, and the
// time limits with it: the request's line time and a long body's pace.
TEST_F(TimeLimitTest, ASecondOpenAtAnotherRateKeepsTheFirstRatesLimits) {
    ASSERT_EQ(QX_EPP_OpenCom(kTestPort, 1200), QX_EPP_OK);
    ASSERT_EQ(QX_EPP_OpenCom(kTestPort, 9600), QX_EPP_OK);
    // The version request, 8 bytes: 67 ms at 1200 baud, 9 ms at 9600.
    peer_->setHandler([](const std::string &) { return std::vector<Chunk>{{kReply, 2000 + 60}}; });
    std::string got;
    EXPECT_EQ(qx::ExchangeCommand(0x30, 0, "", got, 2), 0);
    settle();
    // The longest reply at the 1200 baud pace: 4.3 s.
    const std::string data(508, 'A');
    const std::string reply = ScriptedPeer::Reply("04" + data);
    std::vector<Chunk> answer{{reply.substr(0, 3)}};
    for (std::size_t at = 3; at < reply.size(); at += 16) answer.push_back({reply.substr(at, 16), 134});
    peer_->setHandler([&answer](const std::string &) { return answer; });
    EXPECT_EQ(qx::ExchangeCommand(0x30, 0, "", got, 2), 0);
    EXPECT_EQ(got, data);
}

// Bytes before the start byte are skipped, but a line that never stops
// sending them must not keep the caller for ever.
TEST_F(TimeLimitTest, EndlessGarbageEndsTheRead) {
    std::vector<Chunk> garbage(100, Chunk{"\xFFgarbage", 100});
    peer_->setHandler([&garbage](const std::string &) { return garbage; });
    open();
    const std::uint64_t before = clock_->elapsedMs();
    std::string reply;
    EXPECT_EQ(qx::ExchangeCommand(0x30, 0, "", reply, 2), QX_EPP_E_NO_REPLY);
    EXPECT_LT(clock_->elapsedMs() - before, 2500u);
}

TEST_F(TimeLimitTest, KeyWaits) {
    const struct {
        const char *name;
        int waitMs;       // < 0: for ever
        int keyAfterMs;   // < 0: no key
        bool portOpen;
        int hangUpAfterMs;  // the pad's line goes away; < 0: never
        short result;
        std::uint64_t tookAtLeast, tookAtMost;
    } cases[] = {
        {"key as the wait runs out", 150, 150, true, -1, QX_EPP_OK, 150, 150},
        {"key after the wait", 150, 152, true, -1, QX_EPP_E_NO_REPLY, 151, 160},
        {"no key", 150, -1, true, -1, QX_EPP_E_NO_REPLY, 151, 160},
        {"key while waiting for ever", -1, 5000, true, -1, QX_EPP_OK, 5000, 5000},
        // A wait for ever would never end without a line: it ends at once.
        {"line gone while waiting for ever", -1, -1, true, 300, QX_EPP_E_NO_REPLY, 300, 310},
        {"port closed, waiting for ever", -1, -1, false, -1, QX_EPP_E_NO_REPLY, 0, 0},
        // A port that is not open cannot be waited on; a wait with a time-out
        // still paces a caller's polling loop.
        {"port closed", 150, 10, false, -1, QX_EPP_E_NO_REPLY, 151, 160},
    };
    for (const auto &c : cases) {
        if (c.portOpen) open();
        if (c.keyAfterMs >= 0) clock_->after(static_cast<std::uint32_t>(c.keyAfterMs), [this] { peer_->send("*"); });
        if (c.hangUpAfterMs >= 0) clock_->after(static_cast<std::uint32_t>(c.hangUpAfterMs), [this] { peer_->hangUp(); });
        char key[2] = {};
        const std::uint64_t before = clock_->elapsedMs();
        EXPECT_EQ(QX_EPP_PinReportPressed(key, c.waitMs), c.result) << c.name;
        const std::uint64_t waited = clock_->elapsedMs() - before;
        EXPECT_TRUE(waited >= c.tookAtLeast && waited <= c.tookAtMost) << c.name << ": " << waited;
        settle();
        while (QX_EPP_PinReportPressed(key, 0) == QX_EPP_OK) {
        }  // a late key is no key for the next case
        QX_EPP_CloseCom();
        if (c.hangUpAfterMs >= 0) clock_ = &useVirtualTime();  // a pad that hung up stays gone: a new one
    }
}

// The deadline every wait uses counts the time since it was set, so the 32-bit
// tick may wrap in between; a limit on silence starts afresh after each byte.
TEST(Deadline, CountsAcrossTheTickWrapAndStartsAfresh) {
    VirtualClock clock;
    qx::platform::SetClockForTesting(&clock);
    clock.advance(2990);  // 10 ms before the tick wraps
    qx::Deadline silence = qx::Deadline::In(20);
    const qx::Deadline total = qx::Deadline::In(50);
    const qx::Deadline never = qx::Deadline::Never();
    clock.advance(15);
    EXPECT_FALSE(silence.expired());
    EXPECT_EQ(silence.remainingMs(), 5u);
    silence.restart();
    clock.advance(19);
    EXPECT_FALSE(silence.expired());
    EXPECT_EQ(qx::Deadline::Sooner(silence, total).remainingMs(), 1u);
    clock.advance(1);
    EXPECT_TRUE(silence.expired());
    EXPECT_EQ(silence.remainingMs(), 0u);
    EXPECT_EQ(qx::Deadline::Sooner(silence, total).remainingMs(), 0u);
    clock.advance(15);
    EXPECT_TRUE(total.expired());
    EXPECT_FALSE(never.expired());
    qx::platform::SetClockForTesting(nullptr);
}

}  // namespace
}  // namespace qxtest
