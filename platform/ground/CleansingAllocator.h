#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <memory>

// Wipes every buffer before it goes back to the heap, so a secret never lingers there.
template <typename T>
class CCleansingAllocator {
public:
    using value_type = T;

    CCleansingAllocator() = default;
    template <typename U>
    CCleansingAllocator(const CCleansingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <typename U>
    bool operator==(const CCleansingAllocator<U>&) const noexcept {
        return true;
    }
};
