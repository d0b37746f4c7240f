#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One entry of a version block: a key, an optional value and the entries below it.
struct VersionEntry {
    std::string key;
    std::vector<std::uint8_t> value;
    std::vector<VersionEntry> children;
};

// A value found in a block; it points into the block.
struct VersionValue {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The layout of the platform's version resource, with 8-bit keys: each entry is the 16-bit
// length of the entry with its children, the 16-bit length of its value, the key with its
// terminating zero, the value and the children, each part starting on a 4-byte boundary of the
// block. Numbers are little-endian.
namespace VersionBlock {

// A text value, stored with its terminating zero.
std::vector<std::uint8_t> Text(const std::string& text);

// The block of root and its entries; empty when an entry does not fit its 16-bit length.
std::vector<std::uint8_t> Write(const VersionEntry& root);

// The length the root entry gives itself, or 0 when that length is shorter than an entry's header
// or longer than the block.
std::size_t RootLength(const std::uint8_t* block, std::size_t size);

// The value at a path of keys separated by backslashes, compared regardless of case; empty parts
// are skipped, so "\" names the root's own value. Nothing when a key is missing or an entry on
// the way does not fit the entry around it.
std::optional<VersionValue> Find(const std::uint8_t* block, std::size_t size,
                                 const std::string& path);

}  // namespace VersionBlock
