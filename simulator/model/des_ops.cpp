// SPDX-License-Identifier: Apache-2.0
#define OPENSSL_SUPPRESS_DEPRECATED
#include "des_ops.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <algorithm>
#include <cstring>

namespace qxsim::des {
namespace {

// The three round-key sets behind each operation here, expanded once per call and overwritten on
// destruction. A short key repeats its parts: 8 bytes give K1 K1 K1, where encrypt-decrypt-encrypt
// collapses to single DES, and 16 bytes give K1 K2 K1. The key must have at least 8 bytes, since
// the first copy does not check.
struct Schedules {
    DES_key_schedule k1, k2, k3;
    explicit Schedules(ByteView key) {
        DES_cblock block;
        auto set = [&](std::size_t offset, DES_key_schedule &ks) {
            std::memcpy(block, key.data() + offset, 8);
            // The unchecked form takes a key whatever its parity bits, and weak keys too, so any 8
            // bytes work.
            DES_set_key_unchecked(&block, &ks);
        };
        set(0, k1);
        set(key.size() >= 16 ? 8 : 0, k2);
        set(key.size() >= 24 ? 16 : 0, k3);
        OPENSSL_cleanse(block, sizeof block);
    }
    ~Schedules() { OPENSSL_cleanse(this, sizeof *this); }
};

// Works through local blocks, so in and out may be the same memory. The casts are there because
// OpenSSL's signature takes non-const schedules, while callers hold them const.
void Block(const Schedules &s, const std::uint8_t *in, std::uint8_t *out, bool encrypt) {
    DES_cblock input, output;
    std::memcpy(input, in, 8);
    DES_ecb3_encrypt(&input, &output, const_cast<DES_key_schedule *>(&s.k1),
                     const_cast<DES_key_schedule *>(&s.k2), const_cast<DES_key_schedule *>(&s.k3),
                     encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(out, output, 8);
}

}  // namespace

bool ValidKeyLength(std::size_t length) { return length == 8 || length == 16 || length == 24; }

Bytes EcbEncrypt(ByteView key, ByteView data) {
    Schedules s(key);
    Bytes out(data.size());
    // Only whole blocks are processed; a shorter tail stays zero in the output. For 20 bytes, the
    // first 16 are encrypted and the last 4 come out as zeros.
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) Block(s, &data[i], &out[i], true);
    return out;
}

Bytes EcbDecrypt(ByteView key, ByteView data) {
    Schedules s(key);
    Bytes out(data.size());
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) Block(s, &data[i], &out[i], false);
    return out;
}

SecretBytes DecryptKey(ByteView key, ByteView wrapped) { return SecretBytes(EcbDecrypt(key, wrapped)); }

Bytes CbcEncrypt(ByteView key, ByteView data) {
    Schedules s(key);
    Bytes out(data.size());
    std::uint8_t chain[8] = {};
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        std::uint8_t block[8];
        for (int j = 0; j < 8; ++j) block[j] = data[i + j] ^ chain[j];
        Block(s, block, &out[i], true);
        // The next block is mixed with this ciphertext.
        std::memcpy(chain, &out[i], 8);
    }
    return out;
}

Bytes CbcDecrypt(ByteView key, ByteView data) {
    Schedules s(key);
    Bytes out(data.size());
    std::uint8_t chain[8] = {};
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        Block(s, &data[i], &out[i], false);
        for (int j = 0; j < 8; ++j) out[i + j] ^= chain[j];
        // The chain takes the ciphertext from the input, not the plain text just written to out.
        std::memcpy(chain, &data[i], 8);
    }
    return out;
}

Bytes CheckValue(ByteView key) {
    Bytes value = EcbEncrypt(key, Bytes(8, 0));
    value.resize(4);
    return value;
}

Bytes RetailMac(ByteView key, ByteView data) {
    const ByteView k1 = FirstBytes(key, 8);
    Bytes chain(8, 0);
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        // Each block is mixed into the previous result and encrypted under K1 alone, whatever the
        // key's length. An 8-byte key is finished after this loop.
        for (int j = 0; j < 8; ++j) chain[j] ^= data[i + j];
        chain = EcbEncrypt(k1, chain);
    }
    if (key.size() > 8) {
        // The chain's last value goes through the rest of the key: decrypt under K2,
        // encrypt under K1 (double length) or K3 (triple length).
        Schedules s(key);
        std::uint8_t step[8];
        DES_cblock in, out;
        std::memcpy(in, chain.data(), 8);
        // The loop has already encrypted the last block under K1, so a decryption under K2 and an
        // encryption under the third schedule complete triple DES for that block. For a 16-byte
        // key the third schedule is K1 again.
        DES_ecb_encrypt(&in, &out, &s.k2, DES_DECRYPT);
        std::memcpy(in, out, 8);
        DES_ecb_encrypt(&in, &out, &s.k3, DES_ENCRYPT);
        std::memcpy(step, out, 8);
        chain.assign(step, step + 8);
    }
    return chain;
}

Bytes CbcMac(ByteView key, ByteView data) {
    Bytes cipher = CbcEncrypt(key, data);
    // With no whole block there is no last cipher block to take, so the result is eight zeros.
    if (cipher.size() < 8) return Bytes(8, 0);
    return Bytes(cipher.end() - 8, cipher.end());
}

// The result points into the caller's key and is valid only as long as that key is.
ByteView FirstBytes(ByteView key, std::size_t count) { return key.first(std::min(count, key.size())); }

}  // namespace qxsim::des
