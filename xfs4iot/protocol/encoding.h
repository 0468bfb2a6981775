// SPDX-License-Identifier: Apache-2.0
// Bytes as the pad's library writes them (upper-case hex text) and as the
// messages carry them (Base64), and the wiping of a string that held a secret.
#pragma once

#include <string>

namespace xfs4iot {

std::string ToHex(const std::string &bytes);
std::string FromHex(const std::string &hex);
// False for text that is not Base64 with its padding.
bool DecodeBase64(const std::string &text, std::string &bytes);
std::string EncodeBase64(const std::string &bytes);

// Wipes a string that held a secret before it is let go.
void Wipe(std::string &secret);

// Wipes the string it watches as it goes out of scope, however the scope is left.
class WipeWhenDone {
public:
    explicit WipeWhenDone(std::string &secret) : secret_(secret) {}
    ~WipeWhenDone() { Wipe(secret_); }
    WipeWhenDone(const WipeWhenDone &) = delete;
    WipeWhenDone &operator=(const WipeWhenDone &) = delete;

private:
    std::string &secret_;
};

}  // namespace xfs4iot
