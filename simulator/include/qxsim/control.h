// SPDX-License-Identifier: Apache-2.0
// The simulator's control language: one command per line, from stdin or the
// control socket. Each line is answered with one line, "ok ..." or "error: ...".
//
//   key NAME...        press keys: 0-9 * . A-H blank confirm correct cancel
//   keys TEXT          press each character of TEXT as a key (digits, letters, * and .)
//   card insert SLOT   put a card in slot 1-4 (slot 1: a customer's card, 2-4: SAM cards)
//   card remove SLOT
//   fault NAME         the next reply gets the fault (no-answer, late-answer, garbage,
//                      header-gap, truncated, wrong-status, drop-key, disconnect)
//   fault status SS    the next command but a version request is refused with status SS (hex)
//   fault random RATE  faults at random on that share of replies (0 to 1); 0 stops them
//   status             keypad mode, PIN entry, current slot and cards
//   help
//   quit               stop the simulator
#pragma once

#include "qxsim/server.h"

#include <functional>
#include <string>
#include <string_view>

namespace qxsim {

class ControlInterpreter {
public:
    ControlInterpreter(SharedPad &pad, PadServer &server, std::function<void()> quit)
        : pad_(pad), server_(server), quit_(std::move(quit)) {}
    std::string handle(std::string_view line);

private:
    std::string pressKeys(const std::vector<std::string> &words, bool asText);
    std::string card(const std::vector<std::string> &words);
    std::string fault(const std::vector<std::string> &words);
    std::string status();

    SharedPad &pad_;
    PadServer &server_;
    std::function<void()> quit_;
};

}  // namespace qxsim
