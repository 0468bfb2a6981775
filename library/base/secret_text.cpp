// SPDX-License-Identifier: Apache-2.0
#include "base/secret_text.h"

#include <cstring>

namespace qx {
namespace {

// Called through a volatile pointer, memset cannot be proved to be memset, so
// the compiler must make the call even for memory that dies right after.
void *(*const volatile gMemset)(void *, int, std::size_t) = std::memset;

}  // namespace

void WipeMemory(void *data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) return;
    gMemset(data, 0, size);
}

void SecretText::append(std::string_view text) {
    if (text.empty()) return;
    const std::size_t old = size();
    resize(old + text.size());
    std::memcpy(chars_.data() + old, text.data(), text.size());
}

void SecretText::assign(std::string_view text) {
    clear();
    append(text);
}

void SecretText::clear() {
    WipeMemory(chars_.data(), chars_.size());
    chars_.clear();
}

void SecretText::resize(std::size_t size) {
    if (size == 0) {
        clear();
        return;
    }
    const std::size_t old = this->size();
    if (size < old) WipeMemory(chars_.data() + size, old - size);
    // Growing past the capacity moves the text to a new block; the allocator
    // wipes the old one.
    chars_.resize(size + 1, '\0');
    chars_[size] = '\0';
}

}  // namespace qx
