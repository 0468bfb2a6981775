// SPDX-License-Identifier: Apache-2.0
// The simulator's pad model at the far end of a line in memory, for the
// targets that drive the library: the host's frames go through the
// simulator's decoder into the model and its replies come back on the same
// line, which hangs up whenever it has nothing left to say, so no wait runs
// to its time-out.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "link/comm_port.h"
#include "qxsim/pad_model.h"
#include "qxsim/protocol.h"
#include "support/memory_line.h"

namespace qxfuzz {

struct PadOnLine {
    qxsim::PadModel model;
    qxsim::FrameDecoder decoder;
    std::shared_ptr<qxtest::MemoryPeer> line = std::make_shared<qxtest::MemoryPeer>();

    // Opens the library's port on the line; the pad answers until close().
    void open(int port) {
        line->hangUpWhenDrained();
        line->setResponder(
            [this](const std::vector<std::uint8_t> &written, qxtest::MemoryPeer &peer) { answer(written, peer); });
        qx::CommPort &commPort = qx::CommPort::Instance();
        commPort.Close();
        qx::platform::SetSerialOpenerForTesting(qxtest::MakeMemoryOpener(line));
        commPort.Configure(port, 9600, 0, 8, 1);
        if (commPort.Open() != 1) std::abort();
    }

    void close() {
        line->setResponder(nullptr);
        qx::CommPort::Instance().Close();
    }

    void answer(const std::vector<std::uint8_t> &written, qxtest::MemoryPeer &peer) {
        std::vector<qxsim::HostEvent> events;
        decoder.feed(written.data(), written.size(), events);
        for (const qxsim::HostEvent &event : events) {
            qxsim::Reply reply{qxsim::status::kRefused, {}};
            if (event.kind == qxsim::HostEvent::Kind::Command) reply = model.execute(event.command);
            if (event.kind == qxsim::HostEvent::Kind::UnknownBinary) reply.status = qxsim::status::kUnknownCommand;
            peer.queue(qxsim::EncodeReply(reply));
        }
        sendKeyReports();
    }

    void sendKeyReports() {
        const qxsim::Bytes keys = model.takeKeyReports();
        if (!keys.empty()) line->queue(keys);
    }
};

}  // namespace qxfuzz
