// SPDX-License-Identifier: Apache-2.0
// The simulator's side of the line: arbitrary host bytes, in arbitrary
// pieces, through the frame decoder into the pad model, mixed with front-panel
// actions and saved states. Nothing may crash, and a saved state read back
// must save the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "qxsim/pad_model.h"
#include "qxsim/protocol.h"

namespace {

using qxfuzz::FuzzInput;

void FeedHostBytes(FuzzInput &in, qxsim::FrameDecoder &decoder, qxsim::PadModel &model) {
    const std::vector<std::uint8_t> bytes = in.block();
    std::vector<qxsim::HostEvent> events;
    decoder.feed(bytes.data(), bytes.size(), events);
    for (const qxsim::HostEvent &event : events) {
        if (event.kind != qxsim::HostEvent::Kind::Command) continue;
        const qxsim::Reply reply = model.execute(event.command);
        const qxsim::Bytes frame = qxsim::EncodeReply(reply);
        if (frame.size() < 8 || frame.front() != qxsim::kStartByte || frame.back() != qxsim::kEndByte) std::abort();
    }
    model.takeKeyReports();
}

// A state read back from its own text saves the same text again.
void CheckStateRoundTrip(const qxsim::PadModel &model) {
    const std::string saved = model.saveState();
    qxsim::PadModel copy;
    if (!copy.loadState(saved) || copy.saveState() != saved) std::abort();
}

void LoadArbitraryState(FuzzInput &in, qxsim::PadModel &model) {
    const std::vector<std::uint8_t> bytes = in.block();
    model.loadState(std::string(bytes.begin(), bytes.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    qxsim::PadModel model;
    qxsim::FrameDecoder decoder;
    while (!in.empty()) {
        switch (in.byte() % 8) {
        case 0:
        case 1:
        case 2: FeedHostBytes(in, decoder, model); break;
        case 3: model.pressKey(static_cast<char>(in.byte())); break;
        case 4: {
            const int slot = in.byte() % 6;  // slots 1-4, and two that do not exist
            (in.byte() & 1) ? model.insertCard(slot) : model.removeCard(slot);
            break;
        }
        case 5: LoadArbitraryState(in, model); break;
        case 6: CheckStateRoundTrip(model); break;
        case 7:
            decoder.dropPartialFrame();
            model.tick();
            break;
        }
    }
    return 0;
}
