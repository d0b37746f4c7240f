#pragma once

#include <memory>

// Releases an OpenSSL object with the free function of its type.
template <auto FREE>
struct COpenSslFree {
    template <typename T>
    void operator()(T* object) const noexcept {
        FREE(object);
    }
};

// An owned OpenSSL object whose type names its free function, so no owner can pass the wrong one
// or forget it.
template <typename T, auto FREE>
using OpenSslPtr = std::unique_ptr<T, COpenSslFree<FREE>>;
