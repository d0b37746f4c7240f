#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Wipes every buffer before it goes back to the heap, so key material never lingers there.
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

using Bytes = std::vector<std::uint8_t>;
using SecureBytes = std::vector<std::uint8_t, CCleansingAllocator<std::uint8_t>>;
using ByteView = std::span<const std::uint8_t>;
