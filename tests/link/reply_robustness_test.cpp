// SPDX-License-Identifier: Apache-2.0
// Faults the reply-side fuzzing found, replayed against a scripted pad. Each
// one is mended where it lived; these cases keep it mended.
#include <cstring>
#include <functional>

#include "support/link_fixture.h"
#include "support/pad_script.h"

namespace qxtest {
namespace {

// A failed call leaves its output as the caller gave it, which may hold no
// terminator; the call-log line must still read no further than the output's
// documented size.
TEST_F(LinkTest, FailedCallLogsNoMoreOfAnUnterminatedOutputThanItsSize) {
    const struct {
        const char *name;
        const char *command;
        std::function<short(char *)> call;
        const char *logged;
    } cases[] = {
        {"PIN block", "42", [](char *out) { return QX_EPP_PinReadPin(0, out); }, "[cpPinBlock=ZZZZZZZZZZZZZZZZ]"},
        {"terminal number", "38", [](char *out) { return QX_EPP_TerminalNum("", out); },
         "[cpExValue=ZZZZZZZZZZZZZZZZ]"},
    };
    const std::string logs = enableLogs(1);
    open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        peer_->setHandler(AnswerByCommand({{c.command, "15"}}));
        // 16 bytes of the output's own size, then bytes that belong to something else.
        char memory[32];
        std::memset(memory, 'Z', 16);
        std::strcpy(memory + 16, "NOT-THE-OUTPUT");
        EXPECT_EQ(c.call(memory), QX_EPP_E_BAD_ARGUMENT);
        const std::string log = TodaysCallLog(logs);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("NOT-THE-OUTPUT"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace qxtest
