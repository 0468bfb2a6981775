// SPDX-License-Identifier: Apache-2.0
// A simulated pad inside the test process: a new pty served on a background
// thread, with the front panel and the model in reach of the test.
#pragma once

#include "qxsim/faults.h"
#include "qxsim/pad_model.h"
#include "qxsim/server.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qxsim {

struct HarnessOptions {
    ModelOptions model{};
    ServerOptions server{.pace = false};  // pacing, line speed, fault timings; unpaced unless asked
    std::string stateFile;                // loaded at start when it exists, written after every change
};

class InProcessPad {
public:
    // Throws std::runtime_error when no pty can be had or the state file is damaged.
    explicit InProcessPad(HarnessOptions options = {});
    ~InProcessPad();  // stops the thread, closes the pty, removes any port binding it made
    InProcessPad(const InProcessPad &) = delete;
    InProcessPad &operator=(const InProcessPad &) = delete;

    std::string devicePath() const;  // the pty slave path the library opens
    void bindPort(int port);         // setenv("QX_EPP_COM<port>", devicePath())

    // '0'-'9', '*', '.', 'A'-'H', ' ' (blank key), '\r' Confirm, '\b' Correct, '\x1b' Cancel.
    // The pad reports a key to the host only while its keypad is open.
    // Throws std::invalid_argument for a character that is no key.
    void pressKey(char key);
    void pressKeys(std::string_view keys);
    void insertCard(int slot);
    void removeCard(int slot);

    PadModel &model();  // call only while no library call is under way
    // Runs `look` with the model under its lock, for a look while the pad serves.
    void inspect(const std::function<void(const PadModel &)> &look);
    void injectFault(Fault fault);  // applies to the next reply (DropKeyByte: the next key report)

    bool waitForPinEntry(std::chrono::milliseconds timeout);  // true once a PIN entry (0x35) runs
    bool waitForKeypadMode(int mode, std::chrono::milliseconds timeout);  // 2, 3, or 0 closed

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qxsim
