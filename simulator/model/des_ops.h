// SPDX-License-Identifier: Apache-2.0
// DES and triple DES on byte strings, by OpenSSL's libcrypto. Keys of 8, 16 or
// 24 bytes: single DES, or encrypt-decrypt-encrypt with K1 K2 K1 or K1 K2 K3.
#pragma once

#include "qxsim/pad_types.h"
#include "qxsim/secret_bytes.h"

namespace qxsim::des {

bool ValidKeyLength(std::size_t length);
Bytes EcbEncrypt(ByteView key, ByteView data);
Bytes EcbDecrypt(ByteView key, ByteView data);
// A key that arrives encrypted under another, decrypted straight into wiping memory.
SecretBytes DecryptKey(ByteView key, ByteView wrapped);
Bytes CbcEncrypt(ByteView key, ByteView data);  // zero start value
Bytes CbcDecrypt(ByteView key, ByteView data);
// First 4 bytes of the key's encryption of eight zero bytes.
Bytes CheckValue(ByteView key);
// ANSI X9.19 retail MAC: single DES CBC under K1, the last block under the whole key.
// With an 8-byte key it is the plain X9.9 CBC-MAC. Data must be whole blocks.
Bytes RetailMac(ByteView key, ByteView data);
// CBC-MAC with the whole key on every block.
Bytes CbcMac(ByteView key, ByteView data);
// The key's first `count` bytes (all of it when it is shorter), in place.
ByteView FirstBytes(ByteView key, std::size_t count);

}  // namespace qxsim::des
