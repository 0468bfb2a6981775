// SPDX-License-Identifier: Apache-2.0
// What the caller's program may do while a call waits (its idle hook here;
// on Windows a window message dispatched during the wait runs the same way):
// closing the port ends the running call at once with -8, whichever wait it is
// in; any other call of the library is refused with -10 before anything is
// sent, and the call log says so. All in virtual time on a line in memory.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/comm_port.h"
#include "support/link_fixture.h"
#include "support/pad_script.h"

namespace qxtest {
namespace {

// The idle hook runs whatever the test puts here.
std::function<void()> gHookAction;
void QX_EPP_CALL RunHookAction(void *) {
    if (gHookAction) gHookAction();
}

class ReentryTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        clock_ = &useVirtualTime();
        QX_EPP_SetIdleHook(&RunHookAction, nullptr);
    }
    void TearDown() override {
        QX_EPP_SetIdleHook(nullptr, nullptr);
        gHookAction = nullptr;
        LinkTest::TearDown();
    }

    VirtualClock *clock_ = nullptr;
};

const std::string kVersionReply = ScriptedPeer::Reply("04" "51582D4550502D56322E312E3034" "0000" "0123456789ABCDEF" "A5A5");

short ReadVersion() {
    char version[15], serial[17], further[5];
    return QX_EPP_PinReadVersion(version, serial, further);
}

short WaitForKey(int waitMs) {
    char key[2];
    return QX_EPP_PinReportPressed(key, waitMs);
}

TEST_F(ReentryTest, ClosingThePortFromTheHookEndsEveryWaitAtOnce) {
    constexpr std::uint64_t kCloseAtMs = 100;
    const std::string key32 = "0123456789ABCDEF0123456789ABCDEF";
    const struct {
        const char *name;
        std::vector<Chunk> answer;  // to every frame
        std::function<int()> call;
        std::function<short()> close;
        int result;
        std::size_t framesSent;
    } cases[] = {
        {"waiting for the reply", {}, ReadVersion, QX_EPP_CloseCom, QX_EPP_E_NO_REPLY, 1},
        {"inside the header", {{"\x02" "1"}}, ReadVersion, QX_EPP_CloseCom, QX_EPP_E_NO_REPLY, 1},
        {"inside the body", {{kVersionReply.substr(0, 20)}}, ReadVersion, QX_EPP_CloseCom, QX_EPP_E_NO_REPLY, 1},
        {"a key wait with a time-out", {}, [] { return WaitForKey(1000); }, QX_EPP_CloseCom, QX_EPP_E_NO_REPLY, 0},
        {"a key wait for ever", {}, [] { return WaitForKey(-1); }, NBQX_ClosePort, QX_EPP_E_NO_REPLY, 0},
        // The rest of a call that sends several commands is not sent: the
        // verified load's parameter command waits, the key is not loaded.
        {"a key load after its parameter command", {},
         [&key32] {
             char check[9];
             return QX_EPP_PinLoadMasterKey(1, 0x41, key32.c_str(), check);
         },
         QX_EPP_CloseCom, QX_EPP_E_NO_REPLY, 1},
        {"the first of two data segments", {},
         [] {
             std::string out(481, '\0');
             return QX_EPP_PinAdd(9, 0, std::string(480, '1').c_str(), out.data());
         },
         QX_EPP_CloseCom, QX_EPP_E_NO_REPLY, 1},
        // Bytes already on their way that stop coming (two wanted, one came).
        {"waiting for the rest of a key report", {},
         [this] {
             peer_->send("*");
             return qx::CommPort::Instance().WaitKey(2, 1000);
         },
         QX_EPP_CloseCom, qx::CommPort::kPortClosed, 0},
    };
    for (const auto &c : cases) {
        open();
        peer_->clearFrames();
        peer_->setHandler([&c](const std::string &) { return c.answer; });
        const std::uint64_t start = clock_->elapsedMs();
        gHookAction = [&] {
            if (clock_->elapsedMs() - start >= kCloseAtMs) {
                EXPECT_EQ(c.close(), 0) << c.name;
            }
        };
        EXPECT_EQ(c.call(), c.result) << c.name;
        gHookAction = nullptr;
        const std::uint64_t took = clock_->elapsedMs() - start;
        EXPECT_TRUE(took >= kCloseAtMs && took <= kCloseAtMs + 10) << c.name << ": " << took << " ms";
        EXPECT_FALSE(qx::CommPort::Instance().IsOpen()) << c.name;
        EXPECT_EQ(peer_->frames().size(), c.framesSent) << c.name;
        clock_->advance(10'000);
    }
}

TEST_F(ReentryTest, OtherCallsFromTheHookAreRefusedBeforeAnythingIsSent) {
    const std::string logs = enableLogs(1);
    open();
    peer_->setHandler([](const std::string &) { return std::vector<Chunk>{{kVersionReply, 300}}; });
    char key[2] = "x";
    std::string out(33, '\0');
    const struct {
        const char *name;
        std::function<short()> call;
    } reentrant[] = {
        {"QX_EPP_PinReadVersion", ReadVersion},
        {"QX_EPP_OpenCom", [] { return QX_EPP_OpenCom(kTestPort, 1200); }},
        {"QX_EPP_PinReportPressed", [&key] { return QX_EPP_PinReportPressed(key, -1); }},
        {"QX_EPP_PinAdd", [&out] { return QX_EPP_PinAdd(2, 0, "0123456789ABCDEF", out.data()); }},
        {"QX_EPP_PinLoadMasterKey", [&out] { return QX_EPP_PinLoadMasterKey(2, 1, "0123456789ABCDEF", out.data()); }},
        {"NBQX_ReadVersion", [&out] { return NBQX_ReadVersion(out.data(), out.data(), out.data()); }},
        {"NBQX_GetOnechar", [&out] { return NBQX_GetOnechar(out.data(), -1); }},
    };
    std::vector<short> results;
    char des[17] = {};
    short desResult = -99;
    char why[1024] = {};
    gHookAction = [&] {
        if (!results.empty()) return;  // once
        for (const auto &r : reentrant) results.push_back(r.call());
        // The software DES needs no port and takes no lock.
        desResult = QX_EPP_Des("0000000000000000", "0123456789ABCDEF", des);
        QX_EPP_LastErrorText(why, sizeof why);
    };
    char version[15] = {}, serial[17] = {}, further[5] = {};
    EXPECT_EQ(QX_EPP_PinReadVersion(version, serial, further), QX_EPP_OK);
    EXPECT_STREQ(version, "QX-EPP-V2.1.04");
    ASSERT_EQ(results.size(), std::size(reentrant));
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], QX_EPP_E_REENTERED) << reentrant[i].name;
    EXPECT_STREQ(key, "x");
    EXPECT_EQ(peer_->frames().size(), 1u) << "only the running call's request";
    EXPECT_EQ(desResult, 0);
    EXPECT_STREQ(des, "D5D44FF720683D0D");
    // The hook can learn why in words (the text keeps as many whole sentences as fit).
    EXPECT_NE(std::strstr(why, "QX_EPP_PinReadVersion refused: it was called from inside the wait of another call"),
              nullptr)
        << why;

    // The refusals are in the call log, in the calls' usual format; the running call's line follows.
    const std::string lines = TodaysCallLog(logs);
    for (const char *line : {"QX_EPP_PinReadVersion:\t|   -10\t|\n", "QX_EPP_OpenCom:\t|   -10\t|\n",
                             "QX_EPP_PinReportPressed:\t|   -10\t|\n", "QX_EPP_PinLoadMasterKey:\t|   -10\t|\n",
                             "QX_EPP_PinReadVersion:\t|   0\t| [cpVersion=QX-EPP-V2.1.04]"}) {
        EXPECT_NE(lines.find(line), std::string::npos) << line << "\nin\n" << lines;
    }
    // Once the running call has returned, calls are ordinary again.
    peer_->answerAll(kVersionReply);
    EXPECT_EQ(ReadVersion(), 0);
}

}  // namespace
}  // namespace qxtest
