// SPDX-License-Identifier: Apache-2.0
#include "sim_support.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace simtest {
namespace {

// Accepts only 16 or 24 bytes; Cipher() has already doubled an 8-byte key by the time it asks.
const EVP_CIPHER *CipherFor(std::size_t keyLength, bool cbc) {
    switch (keyLength) {
    case 16: return cbc ? EVP_des_ede_cbc() : EVP_des_ede_ecb();
    case 24: return cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
    default: throw std::invalid_argument("key length");
    }
}

Bytes Cipher(const Bytes &keyIn, const Bytes &data, bool encrypt, bool cbc) {
    // Single DES is K, K through two-key EDE: the default provider has no plain DES.
    Bytes key = keyIn;
    // Copies from keyIn because a vector must not insert a range of its own elements. Eight bytes
    // become K, K, where the first encryption and the decryption cancel out and one DES pass
    // remains.
    if (key.size() == 8) key.insert(key.end(), keyIn.begin(), keyIn.end());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // CBC starts from this zero block; ECB ignores it.
    const unsigned char iv[8] = {};
    if (!EVP_CipherInit_ex(ctx.get(), CipherFor(key.size(), cbc), nullptr, key.data(), iv, encrypt ? 1 : 0))
        throw std::runtime_error("cipher unavailable");
    // With padding on, 8 bytes of input would encrypt to 16. Without it the data must be a
    // multiple of 8 bytes long.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    Bytes out(data.size() + 8);
    int n = 0, tail = 0;
    EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail);
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

}  // namespace

Bytes EcbEncrypt(const Bytes &key, const Bytes &data) { return Cipher(key, data, true, false); }
Bytes EcbDecrypt(const Bytes &key, const Bytes &data) { return Cipher(key, data, false, false); }
Bytes CbcEncrypt(const Bytes &key, const Bytes &data) { return Cipher(key, data, true, true); }

// Calls the model directly, without framing or the decoder, and leaves the command's other fields
// at their defaults.
qxsim::Reply Exec(qxsim::PadModel &pad, std::uint8_t code, const Bytes &payload) {
    qxsim::Command command;
    command.code = code;
    command.payload = payload;
    return pad.execute(command);
}

}  // namespace simtest
