// SPDX-License-Identifier: Apache-2.0
#include "qxsim/harness.h"

#include "qxsim/line.h"
#include "qxsim/server.h"
#include "qxsim/state_file.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace qxsim {

// Runs a simulated pad inside the calling process. Host bytes arrive over the pty and the server
// answers them from the shared model, while the front-panel calls act on the same model from the
// test's side. The server and its callback refer to the pad, the pty and the state file, so those
// are declared first and destroyed last.
struct InProcessPad::Impl {
    explicit Impl(const HarnessOptions &options) : pad(options.model), stateFile(options.stateFile) {
        // Loading comes before the server exists, so nothing else can touch the model yet and no
        // lock is taken.
        if (!stateFile.load(pad.model)) throw std::runtime_error("state file is damaged: " + stateFile.path());
        server = std::make_unique<PadServer>(pad, pty.masterFd(), options.server,
                                              [this](const Command &, const Reply &) { stateFile.saveIfChanged(pad.model); });
        server->start();
    }

    ~Impl() {
        // Stopped first, while everything the server refers to is still alive.
        server->stop();
        for (int port : boundPorts) unsetenv(("QX_EPP_COM" + std::to_string(port)).c_str());
    }

    template <typename Predicate>
    bool waitFor(std::chrono::milliseconds timeout, Predicate ready) {
        std::unique_lock lock(pad.mutex);
        // The predicate is tested before any waiting, so a state already reached returns true at
        // once; on time-out its last result is returned.
        return pad.changed.wait_for(lock, timeout, [&] { return ready(pad.model); });
    }

    Pty pty;
    SharedPad pad;
    StateFile stateFile;
    std::unique_ptr<PadServer> server;
    std::vector<int> boundPorts;
};

InProcessPad::InProcessPad(HarnessOptions options) : impl_(std::make_unique<Impl>(options)) {}
InProcessPad::~InProcessPad() = default;

std::string InProcessPad::devicePath() const { return impl_->pty.slavePath(); }

void InProcessPad::bindPort(int port) {
    // Port 3 sets QX_EPP_COM3, replacing a value already there.
    setenv(("QX_EPP_COM" + std::to_string(port)).c_str(), devicePath().c_str(), 1);
    impl_->boundPorts.push_back(port);
}

void InProcessPad::pressKey(char key) {
    const auto found = KeyFromChar(key);
    if (!found) throw std::invalid_argument("no such key on the pad");
    impl_->server->press(*found);
}

void InProcessPad::pressKeys(std::string_view keys) {
    // Keys before a bad character stay pressed: "12x" presses 1 and 2, then throws.
    for (char key : keys) pressKey(key);
}

void InProcessPad::insertCard(int slot) {
    std::lock_guard lock(impl_->pad.mutex);
    impl_->pad.model.insertCard(slot);
}

void InProcessPad::removeCard(int slot) {
    std::lock_guard lock(impl_->pad.mutex);
    impl_->pad.model.removeCard(slot);
}

PadModel &InProcessPad::model() { return impl_->pad.model; }

void InProcessPad::inspect(const std::function<void(const PadModel &)> &look) {
    std::lock_guard lock(impl_->pad.mutex);
    // The lock is held throughout, so `look` must not call insertCard, removeCard or the wait
    // methods, which take it too.
    look(impl_->pad.model);
}

void InProcessPad::injectFault(Fault fault) { impl_->server->injectFault(fault); }

bool InProcessPad::waitForPinEntry(std::chrono::milliseconds timeout) {
    return impl_->waitFor(timeout, [](const PadModel &m) { return m.pinEntryRunning(); });
}

bool InProcessPad::waitForKeypadMode(int mode, std::chrono::milliseconds timeout) {
    return impl_->waitFor(timeout, [mode](const PadModel &m) { return m.keypadMode() == mode; });
}

}  // namespace qxsim
