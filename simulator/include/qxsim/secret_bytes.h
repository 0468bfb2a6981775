// SPDX-License-Identifier: Apache-2.0
// Bytes that must not outlive their use: keys, a clear PIN, a clear PIN block.
// The memory is overwritten with OpenSSL's cleanse, which the optimiser may not
// remove, when the value is wiped, replaced, moved from or destroyed, and when
// it grows; no copy is left behind in memory that has been given back.
#pragma once

#include "qxsim/pad_types.h"

#include <string_view>

namespace qxsim {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
    // Takes over the buffer itself, so the plain copy it came in is gone.
    explicit SecretBytes(Bytes &&adopted) noexcept : bytes_(std::move(adopted)) {}
    SecretBytes(const SecretBytes &other) : SecretBytes(other.view()) {}
    SecretBytes(SecretBytes &&other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes &operator=(const SecretBytes &other);
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    ~SecretBytes() { wipe(); }

    // Overwrites the bytes and gives the memory back now.
    void wipe() noexcept;
    void push_back(std::uint8_t byte);

    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    const std::uint8_t *data() const { return bytes_.data(); }
    std::uint8_t *data() { return bytes_.data(); }
    std::uint8_t &operator[](std::size_t i) { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

    ByteView view() const { return bytes_; }
    operator ByteView() const { return bytes_; }
    // The bytes as characters (a PIN's digits).
    std::string_view text() const { return {reinterpret_cast<const char *>(bytes_.data()), bytes_.size()}; }
    // A plain copy, for a caller that takes charge of it (a test, the state file).
    Bytes reveal() const { return bytes_; }

    friend bool operator==(const SecretBytes &a, const SecretBytes &b) { return a.bytes_ == b.bytes_; }

private:
    Bytes bytes_;
};

}  // namespace qxsim
