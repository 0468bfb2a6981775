// SPDX-License-Identifier: Apache-2.0
// Calls from several threads against the simulated pad: they take turns, so
// each gets its own reply, and a thread that closes and opens the port while
// others call makes their calls fail cleanly, never crash or cross replies.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pin_pad_fixture.h"

namespace qxtest {
namespace {

constexpr char kTerminalNumber[] = "0102030405060708";

struct Tally {
    int ok = 0;
    int failed = 0;  // a clean failure: the port was closed (-7) or the reply lost with it (-8)
    std::vector<std::string> wrong;
};

// Runs `call` `times` times, and on while `more` holds; each success must give `expected`.
Tally Hammer(int times, const std::atomic<bool> &more, const std::function<short(std::string &)> &call,
             const std::string &expected) {
    Tally tally;
    for (int i = 0; i < times || more; ++i) {
        std::string out;
        const short result = call(out);
        if (result == 0 && out == expected) {
            ++tally.ok;
        } else if (result == QX_EPP_E_NOT_SENT || result == QX_EPP_E_NO_REPLY) {
            ++tally.failed;
        } else {
            tally.wrong.push_back(std::to_string(result) + " \"" + out + "\"");
        }
    }
    return tally;
}

short ReadVersion(std::string &out) {
    char version[15] = {}, serial[17] = {}, further[5] = {};
    const short result = QX_EPP_PinReadVersion(version, serial, further);
    out = version;
    return result;
}

short ReadTerminalNumber(std::string &out) {
    char number[17] = {};
    const short result = QX_EPP_TerminalNum(nullptr, number);
    out = number;
    return result;
}

class ThreadsTest : public PinPadTest {
protected:
    void SetUp() override {
        PinPadTest::SetUp();
        char number[17];
        ASSERT_EQ(QX_EPP_TerminalNum(kTerminalNumber, number), QX_EPP_OK);
    }

    // Two threads, each with its own call, until `alongside` has run on a third.
    void run(int times, const std::function<void()> &alongside, Tally &versions, Tally &numbers) {
        std::atomic<bool> more{alongside != nullptr};
        std::thread first([&] { versions = Hammer(times, more, ReadVersion, "QX-EPP-SIM1.00"); });
        std::thread second([&] { numbers = Hammer(times, more, ReadTerminalNumber, kTerminalNumber); });
        if (alongside) alongside();
        more = false;
        first.join();
        second.join();
        for (const Tally *tally : {&versions, &numbers}) {
            for (const std::string &wrong : tally->wrong) ADD_FAILURE() << "a reply not its own: " << wrong;
        }
    }
};

TEST_F(ThreadsTest, TwoThreadsGetOnlyTheirOwnReplies) {
    Tally versions, numbers;
    run(300, nullptr, versions, numbers);
    EXPECT_EQ(versions.ok, 300);
    EXPECT_EQ(numbers.ok, 300);
}

TEST_F(ThreadsTest, AThirdThreadClosingAndOpeningThePortEndsCallsCleanly) {
    Tally versions, numbers;
    run(
        50,
        [] {
            for (int i = 0; i < 4; ++i) {
                QX_EPP_CloseCom();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                EXPECT_EQ(QX_EPP_OpenCom(kPort, 115200), QX_EPP_OK);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        },
        versions, numbers);
    // Calls on the open port got their replies; the others failed cleanly.
    EXPECT_GT(versions.ok, 0) << versions.failed;
    EXPECT_GT(numbers.ok, 0) << numbers.failed;
}

}  // namespace
}  // namespace qxtest
