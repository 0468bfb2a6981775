// SPDX-License-Identifier: Apache-2.0
// Every block this program frees is overwritten first. Keys and other
// secrets arrive inside JSON text, and the JSON parser and the WebSocket
// stream keep copies of each token and frame in buffers of their own that no
// allocator of ours reaches; wiping on free is the one place that covers
// them, the copies in our own strings, and what a growing string leaves
// behind. Buffers that are kept for reuse are wiped where they are reused
// (the receive buffer, a job's payload).
//
// Under AddressSanitizer the sanitizer owns operator new and delete; its own
// allocator is told to do the same wiping instead.
#include <malloc.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QX_ADDRESS_SANITIZER 1
#endif

#ifdef QX_ADDRESS_SANITIZER

// Fill every freed block, whatever its size, with zeros.
extern "C" const char *__asan_default_options() { return "max_free_fill_size=2147483647:free_fill_byte=0"; }

#else

namespace {

void *Allocate(std::size_t size, std::size_t alignment) {
    for (;;) {
        void *block = nullptr;
        if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
            block = std::malloc(size ? size : 1);
        } else if (::posix_memalign(&block, alignment, size ? size : 1) != 0) {
            block = nullptr;
        }
        if (block) return block;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void *AllocateOrNull(std::size_t size, std::size_t alignment) noexcept {
    try {
        return Allocate(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

void Release(void *block) noexcept {
    if (!block) return;
    OPENSSL_cleanse(block, ::malloc_usable_size(block));
    std::free(block);
}

constexpr std::size_t kPlain = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

}  // namespace

void *operator new(std::size_t size) { return Allocate(size, kPlain); }
void *operator new[](std::size_t size) { return Allocate(size, kPlain); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return AllocateOrNull(size, kPlain); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return AllocateOrNull(size, kPlain); }
void *operator new(std::size_t size, std::align_val_t alignment) { return Allocate(size, static_cast<std::size_t>(alignment)); }
void *operator new[](std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return AllocateOrNull(size, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return AllocateOrNull(size, static_cast<std::size_t>(alignment));
}

void operator delete(void *block) noexcept { Release(block); }
void operator delete[](void *block) noexcept { Release(block); }
void operator delete(void *block, std::size_t) noexcept { Release(block); }
void operator delete[](void *block, std::size_t) noexcept { Release(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { Release(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { Release(block); }
void operator delete(void *block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void *block, std::align_val_t) noexcept { Release(block); }
void operator delete(void *block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void *block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept { Release(block); }
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept { Release(block); }

#endif
