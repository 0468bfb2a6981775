// SPDX-License-Identifier: Apache-2.0
// Encrypting hex digits with QX_EPP_PinAdd against the simulated pad paced at
// 115,200 and at 9,600 baud: digits per second, and how close that comes to
// the limit of the request-reply protocol on that line. The simulator paces
// both directions as a real line does (a request is answered only once its
// last byte would have crossed), so the limit is every request and every
// reply crossing the line in turn, ten bit times a byte, with no pause
// between them. The unpaced run shows what the library and the pty cost by
// themselves.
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
constexpr double kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
constexpr std::size_t kSegmentDigits = 240;
// A request frame is its payload digits plus start byte, length, command,
// checksum and end byte; a reply likewise with the status in place of the
// command.
constexpr std::size_t kFrameOverhead = 8;
// QX_EPP_PinAdd sets two DES parameters first: a 2-byte payload, an empty reply.
constexpr std::size_t kParameterRequestBytes = 12;
constexpr std::size_t kParameterReplyBytes = 8;

// Bytes of the data frames in one direction: a segment's cipher text is as long as its data.
std::size_t DataFrameBytes(std::size_t digits) {
    const std::size_t segments = (digits + kSegmentDigits - 1) / kSegmentDigits;
    return digits + segments * kFrameOverhead;
}

// Arguments: the line speed (0: unpaced, the port opened at 115,200) and the digits to encrypt.
void BM_PinAdd(benchmark::State &state) {
    const int baud = static_cast<int>(state.range(0));
    const auto digits = static_cast<std::size_t>(state.range(1));
    setenv("QX_EPP_CONFIG", "/nonexistent/qx_epp.ini", 1);  // no logs, default settings
    qxsim::HarnessOptions options;
    options.server.pace = baud > 0;
    options.server.baud = baud > 0 ? baud : 115200;
    qxsim::InProcessPad pad(options);
    pad.bindPort(kPort);
    pad.model().setMasterKey(0, std::vector<std::uint8_t>(16, 0x11));
    pad.model().setWorkingKey(0, 0, std::vector<std::uint8_t>(16, 0x22));
    if (QX_EPP_OpenCom(kPort, options.server.baud) != QX_EPP_OK || QX_EPP_ActivWorkPin(0, 0) != QX_EPP_OK) {
        state.SkipWithError("the simulated pad did not answer");
        return;
    }
    const std::string data = qxtest::SampleHex(digits);
    std::string cipher(digits + 1, '\0');
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (QX_EPP_PinAdd(2, 1, data.c_str(), cipher.data()) != QX_EPP_OK) state.SkipWithError("encryption failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    QX_EPP_CloseCom();

    // Two parameter commands, then the data frames, each answered in turn.
    const double sent = static_cast<double>(2 * kParameterRequestBytes + DataFrameBytes(digits));
    const double received = static_cast<double>(2 * kParameterReplyBytes + DataFrameBytes(digits));
    const double bytesPerSecond = options.server.baud / kBitsPerByte;
    const double lineLimitDigitsPerSecond = static_cast<double>(digits) / ((sent + received) / bytesPerSecond);
    const double digitsPerSecond = static_cast<double>(digits) * static_cast<double>(state.iterations()) / seconds;

    state.counters["digits_per_s"] = digitsPerSecond;
    state.counters["line_limit_digits_per_s"] = lineLimitDigitsPerSecond;
    state.counters["percent_of_line_limit"] = 100 * digitsPerSecond / lineLimitDigitsPerSecond;
    state.SetLabel(baud > 0 ? "paced at " + std::to_string(baud) + " baud" : "unpaced");
}
// About five seconds a paced iteration.
BENCHMARK(BM_PinAdd)
    ->ArgNames({"baud", "digits"})
    ->Args({115200, 24000})
    ->Args({9600, 2400})
    ->Args({0, 100000})
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
