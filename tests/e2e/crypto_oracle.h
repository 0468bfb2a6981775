// SPDX-License-Identifier: Apache-2.0
// Independent computations for the key, data and MAC calls, with OpenSSL's
// triple DES (single DES as triple DES under K, K, K).
#pragma once

#include <openssl/evp.h>

#include "support/hex.h"

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qxtest {

// The key-encrypting key the simulator's SAM card hands back for its working keys.
inline const Bytes kSimulatorSamKek = FromHex("0123456789ABCDEFFEDCBA9876543210");

// `count` bytes that look random, the same for the same seed on every run.
inline Bytes SampleBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(count);
    for (auto &b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

inline Bytes Slice(const Bytes &bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// DES for a key of 8, 16 or 24 bytes: single DES, two-key or three-key EDE.
inline Bytes Des(const Bytes &key, const Bytes &data, bool encrypt, bool cbc) {
    Bytes full = key;
    if (key.size() == 8) full.insert(full.end(), key.begin(), key.end());
    if (full.size() == 16) full.insert(full.end(), key.begin(), key.begin() + 8);
    if (full.size() != 24) throw std::invalid_argument("key length");
    const EVP_CIPHER *cipher = cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
    const std::uint8_t iv[8] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 8);
    int written = 0, last = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, full.data(), iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &written, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + written, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

inline Bytes Encrypt(const Bytes &key, const Bytes &data) { return Des(key, data, true, false); }

// The first 4 bytes of the key's encryption of eight zero bytes.
inline std::string CheckValue(const Bytes &key) { return ToHex(Slice(Encrypt(key, Bytes(8, 0)), 0, 4)); }

// ISO 9797-1 padding method 1 (zeros; nothing for empty data) or 2 (80, then zeros).
inline Bytes Padded(Bytes data, int method) {
    if (method == 2) data.push_back(0x80);
    while (data.size() % 8 != 0) data.push_back(0);
    return data;
}

// ANSI X9.19 retail MAC: CBC under K1, the last block through D(K2), E(K1 or K3).
// Nothing for no data.
inline Bytes RetailMac(const Bytes &key, const Bytes &padded) {
    if (padded.empty()) return {};
    const Bytes k1 = Slice(key, 0, 8);
    Bytes chain = Slice(Des(k1, padded, true, true), padded.size() - 8, 8);
    if (key.size() == 8) return chain;
    const Bytes k2 = Slice(key, 8, 8);
    const Bytes k3 = key.size() == 24 ? Slice(key, 16, 8) : k1;
    return Encrypt(k3, Des(k2, chain, false, false));
}

// The two XOR-then-encrypt MACs: the blocks XORed together, its 16 hex
// digits taken as characters, the first eight encrypted, XORed with the
// last eight, encrypted again.
inline Bytes XorThenEncryptMac(const Bytes &key, const Bytes &padded) {
    Bytes folded(8, 0);
    for (std::size_t i = 0; i < padded.size(); ++i) folded[i % 8] ^= padded[i];
    const std::string text = ToHex(folded);
    const Bytes first = Encrypt(key, Bytes(text.begin(), text.begin() + 8));
    Bytes mixed(8);
    for (int i = 0; i < 8; ++i) mixed[i] = first[i] ^ static_cast<std::uint8_t>(text[8 + i]);
    return Encrypt(key, mixed);
}

}  // namespace qxtest
