// Encrypting 100,000 hex digits with QX_EPP_PinAdd against the simulated pad
// paced at 115,200 baud: digits per second, and how close that comes to what
// the line itself allows for the frames that cross it. The simulator paces
// what it sends; what the host writes crosses the pty at once, so the figure
// to hold against the achieved rate is the limit of the pad's direction. The
// unpaced run shows what the library and the pty cost by themselves.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "QX_EPP_API.h"
#include "qxsim/harness.h"
#include "support/hex.h"

namespace {

constexpr int kPort = 13;
constexpr int kBaud = 115200;
constexpr double kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
constexpr std::size_t kDigits = 100000;
constexpr std::size_t kSegmentDigits = 240;
// A request frame is its payload digits plus start byte, length, command,
// checksum and end byte; a reply likewise with the status in place of the
// command.
constexpr std::size_t kFrameOverhead = 8;
constexpr std::size_t kParameterRequestBytes = 12;
constexpr std::size_t kParameterReplyBytes = 8;

std::size_t DataFrameBytes(std::size_t digits) {
    const std::size_t segments = (digits + kSegmentDigits - 1) / kSegmentDigits;
    return digits + segments * kFrameOverhead;
}

void BM_PinAdd100kDigitsAt115200(benchmark::State &state) {
    const bool paced = state.range(0) != 0;
    setenv("QX_EPP_CONFIG", "/nonexistent/qx_epp.ini", 1);  // no logs, default settings
    qxsim::HarnessOptions options;
    options.server.pace = paced;
    options.server.baud = kBaud;
    qxsim::InProcessPad pad(options);
    pad.bindPort(kPort);
    pad.model().setMasterKey(0, std::vector<std::uint8_t>(16, 0x11));
    pad.model().setWorkingKey(0, 0, std::vector<std::uint8_t>(16, 0x22));
    if (QX_EPP_OpenCom(kPort, kBaud) != 0 || QX_EPP_ActivWorkPin(0, 0) != 0) {
        state.SkipWithError("the simulated pad did not answer");
        return;
    }
    const std::string data = qxtest::SampleHex(kDigits);
    std::string cipher(kDigits + 1, '\0');
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (QX_EPP_PinAdd(2, 1, data.c_str(), cipher.data()) != 0) state.SkipWithError("encryption failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    QX_EPP_CloseCom();

    // Two parameter commands, then the data frames, each answered in turn.
    const double sent = static_cast<double>(2 * kParameterRequestBytes + DataFrameBytes(kDigits));
    const double received = static_cast<double>(2 * kParameterReplyBytes + DataFrameBytes(kDigits));
    const double bytesPerSecond = kBaud / kBitsPerByte;
    const double lineLimitDigitsPerSecond = kDigits / ((sent + received) / bytesPerSecond);
    const double padDirectionLimitDigitsPerSecond = kDigits / (received / bytesPerSecond);
    const double digitsPerSecond = kDigits * static_cast<double>(state.iterations()) / seconds;

    state.counters["digits_per_s"] = digitsPerSecond;
    state.counters["line_limit_digits_per_s"] = lineLimitDigitsPerSecond;
    state.counters["pad_direction_limit_digits_per_s"] = padDirectionLimitDigitsPerSecond;
    state.counters["percent_of_pad_direction_limit"] = 100 * digitsPerSecond / padDirectionLimitDigitsPerSecond;
    state.SetLabel(paced ? "paced" : "unpaced");
}
BENCHMARK(BM_PinAdd100kDigitsAt115200)->Arg(1)->Arg(0)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
