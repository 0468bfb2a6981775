// The library's reply side: whatever the pad sends back, in whatever pieces,
// must end in a result code without an overrun, a hang or undefined
// behaviour. Each input picks an entry point and scripts the pad's answers:
// every frame the host writes is answered with the next block of the input,
// and once a block is read the line goes dead, so no wait runs to its time-out.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "QX_EPP_API.h"
#include "fuzz_input.h"
#include "link/call_log.h"
#include "link/comm_port.h"
#include "link/exchange.h"
#include "platform/memory_line.h"

namespace {

using qxfuzz::FuzzInput;

void ExchangeOne(FuzzInput &in) {
    const std::uint8_t code = in.byte();
    const int payloadBytes = in.byte() % 4;
    std::string reply;
    qx::ExchangeCommand(code, payloadBytes, "0102A0FF", reply, 1);
    if (reply.size() > static_cast<std::size_t>(qx::kMaxReplyChars)) std::abort();
}

void BinaryFrame(FuzzInput &in) {
    std::uint8_t frame[16] = {0x07, in.byte()};
    qx::ExchangeBinaryFrame(frame, 2 + in.byte() % 14);
}

void KeyWait(FuzzInput &in) {
    const int wanted = 1 + in.byte() % 8;  // n = 0 waits out ReadBytes' 100 ms by design
    qx::CommPort::Instance().WaitKey(wanted, in.byte() % 3);
}

void ReadVersion(FuzzInput &) {
    char version[15], serial[17], further[5];
    QX_EPP_PinReadVersion(version, serial, further);
}

// The trace records are built from the same bytes, whatever they hold.
void TraceRecords(FuzzInput &in) {
    const std::vector<std::uint8_t> bytes = in.block();
    const std::string text(bytes.begin(), bytes.end());  // the receive buffer is never null
    const int count = static_cast<int>(bytes.size());
    qx::SentRecord(bytes.data(), count, "00:00:00:000  ");
    qx::ReceivedRecord(text.c_str(), count, "00:00:00:000  ");
}

using Entry = void (*)(FuzzInput &);
constexpr Entry kEntries[] = {ExchangeOne, BinaryFrame, KeyWait, ReadVersion, TraceRecords};

// A fresh line for every input, so nothing one input left queued reaches the next.
std::shared_ptr<qx::platform::MemoryPeer> ConnectPeer(FuzzInput &in, bool answerFirstBlockUnasked) {
    auto peer = std::make_shared<qx::platform::MemoryPeer>();
    peer->hangUpWhenDrained();
    if (answerFirstBlockUnasked) peer->queue(in.block());
    peer->setResponder([&in](const std::vector<std::uint8_t> &, qx::platform::MemoryPeer &self) {
        self.queue(in.block());
    });
    qx::CommPort &port = qx::CommPort::Instance();
    port.Close();
    qx::platform::SetSerialOpenerForTesting(qx::platform::MakeMemoryOpener(peer));
    port.Configure(1, 9600, 0, 8, 1);
    if (port.Open() != 1) std::abort();
    return peer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // No settings file: logging stays off, and nothing is written to disk.
    setenv("QX_EPP_CONFIG", "/nonexistent/qx_epp.ini", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    const Entry entry = kEntries[in.byte() % std::size(kEntries)];
    const auto peer = ConnectPeer(in, entry == KeyWait);
    entry(in);
    peer->setResponder(nullptr);
    qx::CommPort::Instance().Close();
    return 0;
}
