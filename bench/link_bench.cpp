// SPDX-License-Identifier: Apache-2.0
// How the device link waits: CPU spent while nothing arrives, and how soon a
// reply or a key byte reaches the caller after it lands on the line.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "QX_EPP_API.h"
#include "link/comm_port.h"
#include "link/exchange.h"
#include "support/pty_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPort = 9;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct OpenLine {
    qxtest::PtyPeer peer;
    OpenLine() {
        setenv("QX_EPP_CONFIG", "/nonexistent/qx_epp.ini", 1);  // no logs
        peer.bindPort(kPort);
        QX_EPP_OpenCom(kPort, 115200);
    }
    ~OpenLine() { QX_EPP_CloseCom(); }
};

// A 2 s wait for a reply that never comes should cost almost no CPU.
void BM_SilentReplyWaitCpu(benchmark::State &state) {
    OpenLine line;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpuBefore = CpuSeconds();
        const auto start = Clock::now();
        std::string reply;
        benchmark::DoNotOptimize(qx::ExchangeCommand(0x30, 0, "", reply, 2));
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        cpu += CpuSeconds() - cpuBefore;
    }
    state.counters["cpu_percent_of_wall"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_SilentReplyWaitCpu)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the last reply byte written to the pty to ExchangeCommand returning.
void BM_ReplyLatency(benchmark::State &state) {
    OpenLine line;
    std::atomic<Clock::rep> lastByteAt{0};
    line.peer.setHandler([&](const std::string &) {
        const std::string reply = qxtest::PtyPeer::Reply("041234");
        line.peer.send(reply.substr(0, reply.size() - 1));
        lastByteAt = Clock::now().time_since_epoch().count();
        line.peer.send(reply.substr(reply.size() - 1));
        return std::vector<qxtest::Chunk>{};
    });
    double total = 0;
    for (auto _ : state) {
        std::string reply;
        qx::ExchangeCommand(0x30, 0, "", reply, 2);
        const auto returned = Clock::now().time_since_epoch().count();
        total += std::chrono::duration<double, std::milli>(Clock::duration(returned - lastByteAt.load())).count();
    }
    state.counters["ms_after_last_byte"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReplyLatency)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// From a key byte written to the pty to the key wait returning it.
void BM_KeyLatency(benchmark::State &state) {
    OpenLine line;
    double total = 0;
    for (auto _ : state) {
        std::atomic<Clock::rep> sentAt{0};
        std::thread presser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sentAt = Clock::now().time_since_epoch().count();
            line.peer.send("*");
        });
        qx::CommPort::Instance().WaitKey(1, 2000);
        const auto returned = Clock::now().time_since_epoch().count();
        presser.join();
        total += std::chrono::duration<double, std::milli>(Clock::duration(returned - sentAt.load())).count();
    }
    state.counters["ms_after_key"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KeyLatency)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
