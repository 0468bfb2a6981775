// SPDX-License-Identifier: Apache-2.0
// Memory that held a secret - a clear key, a frame or a card's answer that
// carries one, a key setting - is wiped before it is given back, so no copy
// outlives its use. Every layer of the library uses it, the platform's
// settings reader included; it depends on nothing but the standard library.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace qx {

// Overwrites `size` bytes at `data` with zeros, in a way the optimiser may
// not remove even when the memory is never read again.
void WipeMemory(void *data, std::size_t size) noexcept;

// An allocator that wipes every block it gives back: a container that grows,
// shrinks to fit or dies leaves no copy of its old contents behind.
template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U> &) noexcept {}

    T *allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T *p, std::size_t n) noexcept {
        WipeMemory(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }

    template <class U>
    bool operator==(const WipingAllocator<U> &) const noexcept {
        return true;
    }
};

// Text that holds a secret. Its characters live in wiping memory only (no
// small-string buffer inside the object), so moving it moves the one buffer,
// and a shorter text wipes what it drops. c_str() is always NUL-terminated.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) { append(text); }

    void append(std::string_view text);
    void push_back(char c) { append(std::string_view(&c, 1)); }
    void assign(std::string_view text);
    // Wipes the text and leaves it empty.
    void clear();
    // Makes the text `size` characters long: new ones are NUL, dropped ones are wiped.
    void resize(std::size_t size);

    std::size_t size() const { return chars_.empty() ? 0 : chars_.size() - 1; }
    bool empty() const { return size() == 0; }
    const char *c_str() const { return chars_.empty() ? "" : chars_.data(); }
    // The characters, to be written in place (after resize()).
    char *data() { return chars_.empty() ? nullptr : chars_.data(); }
    std::string_view view() const { return {c_str(), size()}; }
    operator std::string_view() const { return view(); }

private:
    // The characters and a NUL, or nothing at all for the empty text (so a
    // moved-from text is simply empty).
    std::vector<char, WipingAllocator<char>> chars_;
};

}  // namespace qx
