// SPDX-License-Identifier: Apache-2.0
// Drives the XFS4IoT service's whole message path with arbitrary text: the
// decoder, the command table of the service the name belongs to, the
// command's handler, and every answer serialised as the service sends it. The
// pad behind the handlers is the library on the simulator's pad model in
// memory, fresh for each input. Nothing may throw, crash or recurse without
// bound (deep nesting, long names, huge numbers), and whatever is accepted
// completes exactly once. Entries, which wait for keys, get a few milliseconds.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "handlers/command_table.h"
#include "pad/pad.h"
#include "pad_on_line.h"
#include "protocol/envelope.h"
#include "protocol/job.h"
#include "protocol/message_versions.h"
#include "qxsim/pad_model.h"

namespace {

namespace fs = std::filesystem;
using namespace xfs4iot;

constexpr std::int64_t kLongestWaitMs = 3;

// The client's end: every message is serialised as the connection would, and completions counted.
class Client final : public Peer {
public:
    void send(const Json &message) override {
        (void)message.dump(-1, ' ', false, Json::error_handler_t::replace);
        if (message["header"]["type"] == "completion") ++completions;
    }
    void release(std::int64_t) override {}
    bool loopback() const override { return true; }
    std::string serviceRoot() const override { return "ws://127.0.0.1:5846/xfs4iot/v1.0"; }
    const InFlight &inFlight() const override { return inFlight_; }
    int completions = 0;

private:
    InFlight inFlight_;
};

// No other command is in flight, so there is nothing to stop.
class NoOtherCommands final : public CommandDesk {
public:
    const CommandSpec *find(ServiceKind, std::string_view) const override { return nullptr; }
    void start(const std::shared_ptr<Job> &) override {}
    void stop(const std::function<bool(const Job &)> &, StopReason) override {}
    void clientGone(const Peer *) override {}
};

const ServiceInfo kPad{ServiceKind::Pad, "/qxepp", 0, false};
const ServiceInfo kChip{ServiceKind::Chip, "/qxicc1", 1, false};

fs::path StateFolder() {
    static const fs::path folder = fs::temp_directory_path() / ("xfs4iot_fuzz_" + std::to_string(::getpid()));
    return folder;
}

// What the server and the desk do with a command they have accepted: the
// table, then the handler, with the pad for a queued one.
void Dispatch(IncomingCommand command, const std::shared_ptr<Client> &answers, Shared &shared, Pad &pad) {
    const ServiceInfo &service = command.name.rfind("CardReader.", 0) == 0 ? kChip : kPad;
    const auto &table = Commands(service.kind);
    const auto found = table.find(command.name);
    if (found == table.end() || MajorVersion(command.version) != MajorVersion(found->second.spec.commandVersion)) {
        answers->send(Completion(command.name, command.requestId, command.version, "unsupportedCommand", Json::object()));
        return;
    }
    // Entries wait for keys until they are stopped; nothing else waits on the line in memory.
    if (command.name == "Keyboard.PinEntry" || command.name == "Keyboard.DataEntry") {
        command.timeoutMs = command.timeoutMs > 0 ? std::min(command.timeoutMs, kLongestWaitMs) : kLongestWaitMs;
    }
    const CommandRow &row = found->second;
    auto job = std::make_shared<Job>(answers, service, row.spec, std::move(command));
    job->run([&](CommandContext &context) {
        return row.atOnce ? row.atOnce(context, shared) : row.queued(context, shared, pad);
    });
    if (!job->finished()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("QX_EPP_CONFIG", "/nonexistent/qx_epp.ini", 1);  // logging off, nothing on disk
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    IncomingCommand command = DecodeCommand(text);
    if (command.rejection == Rejection::None && (command.requestId < 1 || command.name.empty())) std::abort();
    auto answers = std::make_shared<Client>();
    answers->send(Acknowledge(command, command.rejection));
    if (command.rejection != Rejection::None) return 0;

    // A key table of its own, empty, gone with the input.
    fs::create_directories(StateFolder());
    KeyTable keys(StateFolder());
    DeviceState state(keys);
    NoOtherCommands desk;
    KeyCeremonies ceremonies(HandlerOptions{}.ceremonyTimeout);
    Shared shared{state, desk, ceremonies, {}};
    qxfuzz::PadOnLine line;
    line.open(3);
    Pad pad({3, 9600});
    Dispatch(std::move(command), answers, shared, pad);
    if (answers->completions != 1) std::abort();

    line.close();
    std::error_code ignored;
    fs::remove_all(StateFolder(), ignored);
    return 0;
}
