// SPDX-License-Identifier: Apache-2.0
// Reading a fuzz input as a small script: a few leading bytes choose what to
// call and with which numbers, the rest is cut into blocks, each prefixed by
// a two-byte length (big-endian, low 10 bits used).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxfuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    int number16() { return static_cast<std::int16_t>(byte() << 8 | byte()); }
    bool empty() const { return at_ >= size_; }

    // The next block, or an empty one when the input is used up.
    std::vector<std::uint8_t> block() {
        const std::size_t length = static_cast<std::size_t>((byte() << 8 | byte()) & 0x3FF);
        const std::size_t take = std::min(length, size_ - std::min(at_, size_));
        std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + take);
        at_ += take;
        return out;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace qxfuzz
