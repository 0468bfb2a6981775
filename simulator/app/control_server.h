// SPDX-License-Identifier: Apache-2.0
// The program's control channels: stdin and the clients of the control socket,
// one command a line, each answered with one line.
#pragma once

#include "qxsim/control.h"

#include <atomic>
#include <cstddef>
#include <functional>

namespace qxsim::app {

// A line longer than this (before its newline) is refused whole.
constexpr std::size_t kMaxControlLine = 4096;
// A socket client that leaves more answers than this unread is dropped.
constexpr std::size_t kMaxUnreadAnswers = 1 << 20;

// Answers commands from stdin (on stdout) and from the clients of `listener`
// (-1: none) until `quit` is set or `stopRequested` says so. Each client has
// its own queue of answers, so one that sends without reading holds up nobody.
void ServeControl(ControlInterpreter &control, int listener, std::atomic<bool> &quit,
                  const std::function<bool()> &stopRequested);

}  // namespace qxsim::app
