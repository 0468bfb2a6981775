// SPDX-License-Identifier: Apache-2.0
// QX_EPP_Des with a triple-length key on one block, against OpenSSL's triple
// DES doing the same work: a fresh key schedule for every block.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <benchmark/benchmark.h>

#include <cstring>

#include "QX_EPP_API.h"
#include "des/des_engine.h"

namespace {

// Three different 8-byte parts, the same digit run begun one byte later each time: 0123..EF,
// 2345..01, 4567..23. Two equal neighbours would cancel out and leave single DES. The byte array
// in the OpenSSL benchmark must stay equal to this text, and its input block equal to kData.
constexpr char kKey[] = "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123";
constexpr char kData[] = "5468652071756663";

void QxEppDesTripleKeyOneBlock(benchmark::State &state) {
    // One block comes back as 16 hex digits, plus the terminating zero.
    char result[17] = {};
    for (auto _ : state) {
        QX_EPP_Des(kData, kKey, result);
        benchmark::DoNotOptimize(result);
    }
    state.counters["calls"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(QxEppDesTripleKeyOneBlock);

void OpenSslTripleDesFreshScheduleOneBlock(benchmark::State &state) {
    static const unsigned char key[24] = {
        0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x23, 0x45, 0x67, 0x89,
        0xAB, 0xCD, 0xEF, 0x01, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};
    DES_cblock in = {0x54, 0x68, 0x65, 0x20, 0x71, 0x75, 0x66, 0x63};
    DES_cblock out;
    for (auto _ : state) {
        DES_key_schedule k1, k2, k3;
        DES_cblock part;
        std::memcpy(part, key, 8);
        // The unchecked call skips the parity and weak-key tests, so only the expansion is timed.
        // part can be refilled afterwards because the schedule holds its own expanded data.
        DES_set_key_unchecked(&part, &k1);
        std::memcpy(part, key + 8, 8);
        DES_set_key_unchecked(&part, &k2);
        std::memcpy(part, key + 16, 8);
        DES_set_key_unchecked(&part, &k3);
        DES_ecb3_encrypt(&in, &out, &k1, &k2, &k3, DES_ENCRYPT);
        benchmark::DoNotOptimize(out);
    }
    state.counters["calls"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(OpenSslTripleDesFreshScheduleOneBlock);

// The parts on their own: the key schedule and one block with a ready key.
void QxDesKeySchedule(benchmark::State &state) {
    qx::DesBlock key = 0x0123456789ABCDEFULL;
    for (auto _ : state) {
        qx::DesKey schedule(key);
        benchmark::DoNotOptimize(schedule);
        // A new key each round keeps the schedule from being computed once and reused.
        ++key;
    }
}
BENCHMARK(QxDesKeySchedule);

void QxDesOneBlockReadyKey(benchmark::State &state) {
    const qx::DesKey key(0x133457799BBCDFF1ULL);
    qx::DesBlock block = 0x0123456789ABCDEFULL;
    for (auto _ : state) {
        // Each output is the next input, so a block cannot start before the previous one is
        // finished: this times one block's latency, not overlapped throughput.
        block = key.Encrypt(block);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(QxDesOneBlockReadyKey);

}  // namespace

BENCHMARK_MAIN();
