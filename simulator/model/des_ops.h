// DES and triple DES on byte strings, by OpenSSL's libcrypto. Keys of 8, 16 or
// 24 bytes: single DES, or encrypt-decrypt-encrypt with K1 K2 K1 or K1 K2 K3.
#pragma once

#include "qxsim/pad_model.h"

namespace qxsim::des {

bool ValidKeyLength(std::size_t length);
Bytes EcbEncrypt(const Bytes &key, const Bytes &data);
Bytes EcbDecrypt(const Bytes &key, const Bytes &data);
Bytes CbcEncrypt(const Bytes &key, const Bytes &data);  // zero start value
Bytes CbcDecrypt(const Bytes &key, const Bytes &data);
// First 4 bytes of the key's encryption of eight zero bytes.
Bytes CheckValue(const Bytes &key);
// ANSI X9.19 retail MAC: single DES CBC under K1, the last block under the whole key.
// With an 8-byte key it is the plain X9.9 CBC-MAC. Data must be whole blocks.
Bytes RetailMac(const Bytes &key, const Bytes &data);
// CBC-MAC with the whole key on every block.
Bytes CbcMac(const Bytes &key, const Bytes &data);
Bytes FirstBytes(const Bytes &key, std::size_t count);
void Wipe(Bytes &secret);
void Wipe(std::string &secret);

}  // namespace qxsim::des
