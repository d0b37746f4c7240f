#pragma once

#include <openssl/crypto.h>

#include <string_view>
#include <vector>

#include "CleansingAllocator.h"

// A PIN or password. Its characters live in one heap buffer, never in the object itself as a
// short string's would, and every buffer it lets go is wiped first; the text always ends in a
// zero byte for the token library's calls. A move copies, so no object is ever left without text.
class CSecretText {
public:
    CSecretText() { Assign({}); }
    CSecretText(std::string_view text) { Assign(text); }  // NOLINT: converts like a string
    CSecretText(const CSecretText& other) { Assign(other.View()); }
    CSecretText& operator=(const CSecretText& other) {
        if (this != &other) Assign(other.View());
        return *this;
    }
    CSecretText& operator=(std::string_view text) {
        Assign(text);
        return *this;
    }
    ~CSecretText() = default;

    const char* Text() const { return bytes.data(); }
    std::size_t Size() const { return bytes.size() - 1; }
    bool Empty() const { return Size() == 0; }
    std::string_view View() const { return {bytes.data(), Size()}; }

    void Assign(std::string_view text) {
        Wipe();
        bytes.reserve(text.size() + 1);
        bytes.assign(text.begin(), text.end());
        bytes.push_back('\0');
    }
    void Clear() { Assign({}); }

    bool operator==(std::string_view text) const { return View() == text; }
    bool operator==(const CSecretText& other) const { return View() == other.View(); }

private:
    // What the buffer held is wiped before the buffer is reused.
    void Wipe() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
        bytes.clear();
    }

    std::vector<char, CCleansingAllocator<char>> bytes;
};
