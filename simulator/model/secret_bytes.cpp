// SPDX-License-Identifier: Apache-2.0
#include "qxsim/secret_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace qxsim {

SecretBytes &SecretBytes::operator=(const SecretBytes &other) {
    if (this != &other) {
        wipe();
        bytes_.assign(other.bytes_.begin(), other.bytes_.end());
    }
    return *this;
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept {
    if (this != &other) {
        wipe();
        bytes_.swap(other.bytes_);
    }
    return *this;
}

void SecretBytes::wipe() noexcept {
    // The whole allocation: bytes past the size may still hold an older value.
    bytes_.resize(bytes_.capacity());  // within the capacity: no new buffer
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    Bytes().swap(bytes_);
}

void SecretBytes::push_back(std::uint8_t byte) {
    if (bytes_.size() == bytes_.capacity()) {
        // Grow by hand, so the old buffer is cleansed before it is given back.
        Bytes bigger;
        bigger.reserve(std::max<std::size_t>(16, 2 * bytes_.capacity()));
        bigger.assign(bytes_.begin(), bytes_.end());
        wipe();
        bytes_.swap(bigger);
    }
    bytes_.push_back(byte);
}

}  // namespace qxsim
