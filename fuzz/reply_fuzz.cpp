// SPDX-License-Identifier: Apache-2.0
// The library's reply side: whatever the pad sends back, in whatever pieces,
// must end in a result code without an overrun, a hang or undefined
// behaviour. Each input picks an entry point and scripts the pad's answers:
// every frame the host writes is answered with the next block of the input,
// and once a block is read the line goes dead, so no wait runs to its time-out.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "QX_EPP_API.h"
#include "calls/call_log.h"
#include "fuzz_input.h"
#include "link/comm_port.h"
#include "link/exchange.h"
#include "support/memory_line.h"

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

// Output buffers on the heap, exactly as large as the calls say, so a byte
// written past the end is caught.
struct Out {
    explicit Out(std::size_t size) : bytes(size, '\x55') {}
    char *get() { return bytes.data(); }
    std::vector<char> bytes;
};

void ReadPinBlock(FuzzInput &in) {
    Out block(17);
    QX_EPP_PinReadPin(in.byte() % 8, block.get());
}

void GetPinBlock2(FuzzInput &in) {
    Out block(17);
    NBQX_GetPinBlock2(1, 2, in.byte() % 8, in.byte() % 8, "123456789012", block.get());
}

// A verified load: the pad answers with a check value.
void LoadVerifiedMasterKey(FuzzInput &in) {
    Out check(9);
    QX_EPP_PinLoadMasterKey(in.byte() % 5, 0x40 + in.byte() % 16, "0123456789ABCDEFFEDCBA9876543210", check.get());
}

// The SAM-card download reads a challenge, authenticates and has the card
// transform the key: three card answers, each parsed.
void LoadWorkKey(FuzzInput &in) {
    Out check(9);
    const int keyMode = in.byte() % 6;
    const int keyNumber = (in.byte() & 1) ? 0x40 + 4 * 3 + 1 : 1;
    QX_EPP_PinLoadWorkKey(keyMode, 3, keyNumber, "0123456789ABCDEF", check.get());
}

void CardPowerUp(FuzzInput &) {
    Out answer(509);
    QX_EPP_ICOnPower(answer.get());
}

void CardApdu(FuzzInput &) {
    Out response(509);
    QX_EPP_ICControl("0084000008", response.get());
}

void CardSlotType(FuzzInput &in) {
    Out type(5);
    if (in.byte() & 1) {
        QX_EPP_ReadICType(in.byte() % 5, type.get());
    } else {
        NBQX_Set_RDIC(in.byte() % 5, type.get(), 0);
    }
}

void TerminalNumber(FuzzInput &in) {
    Out number(17);
    QX_EPP_TerminalNum((in.byte() & 1) ? "0102030405060708" : "", number.get());
}

// Long data goes to the pad in segments; each segment's answer lands at its
// own place in the caller's buffer.
void Cipher(FuzzInput &in) {
    const std::size_t digits = 16 * (1 + in.byte() % 40);
    const std::string data(digits, 'A');
    Out result(digits + 1);
    const int keyMode = in.byte() % 10;
    const int chaining = in.byte() % 3;
    if (in.byte() & 1) {
        QX_EPP_PinAdd(keyMode, chaining, data.c_str(), result.get());
    } else {
        QX_EPP_PinUnAdd(keyMode, chaining, data.c_str(), result.get());
    }
}

void Mac(FuzzInput &in) {
    const std::string data(1 + in.byte() * 3, '5');
    Out mac(17);
    QX_EPP_PinCalMAC(1 + in.byte() % 5, 1 + in.byte() % 5, data.c_str(), mac.get());
}

void KeySwitch(FuzzInput &in) { QX_EPP_OpenKeyVoic(0x80 + in.byte() % 0x80); }

void KeyReport(FuzzInput &in) {
    Out key(2);
    if (in.byte() & 1) {
        QX_EPP_PinReportPressed(key.get(), in.byte() % 3);
    } else {
        Out four(4);
        NBQX_GetOnechar(four.get(), in.byte() % 3);
    }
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
constexpr Entry kEntries[] = {ExchangeOne, BinaryFrame,  KeyWait,        ReadVersion,    TraceRecords,
                              ReadPinBlock, GetPinBlock2, LoadVerifiedMasterKey, LoadWorkKey, CardPowerUp,
                              CardApdu,    CardSlotType, TerminalNumber, Cipher,         Mac,
                              KeySwitch,   KeyReport};
// Entries that read key reports the pad sends unasked get the first block
// before anything is written.
bool ReadsUnasked(Entry entry) { return entry == KeyWait || entry == KeyReport; }

// A fresh line for every input, so nothing one input left queued reaches the next.
std::shared_ptr<qxtest::MemoryPeer> ConnectPeer(FuzzInput &in, bool answerFirstBlockUnasked) {
    auto peer = std::make_shared<qxtest::MemoryPeer>();
    peer->hangUpWhenDrained();
    if (answerFirstBlockUnasked) peer->queue(in.block());
    peer->setResponder([&in](const std::vector<std::uint8_t> &, qxtest::MemoryPeer &self) {
        self.queue(in.block());
    });
    qx::CommPort &port = qx::CommPort::Instance();
    port.Close();
    qx::platform::SetSerialOpenerForTesting(qxtest::MakeMemoryOpener(peer));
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
    const auto peer = ConnectPeer(in, ReadsUnasked(entry));
    entry(in);
    peer->setResponder(nullptr);
    qx::CommPort::Instance().Close();
    return 0;
}
