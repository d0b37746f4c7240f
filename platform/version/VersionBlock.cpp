/*
 * Writes a tree of version entries into one byte block and finds values in such a block by path.
 * Writing recurses through Append, which fills in an entry's length once its children are in
 * place. Reading descends one level at a time: Find takes the root from ReadEntry, and FindChild
 * scans the siblings below an entry, each confined to its parent's end. Both directions place the
 * parts with Align4, so they must change together. A value found points into the caller's block,
 * which must outlive it.
 */
#include "VersionBlock.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

constexpr std::size_t HEADER_SIZE = 4;
constexpr std::size_t MAX_ENTRY_LENGTH = std::numeric_limits<std::uint16_t>::max();

std::size_t Align4(std::size_t offset) {
    // Rounds up to a multiple of 4: 5 gives 8, while 8 stays 8.
    return (offset + 3) & ~std::size_t{3};
}

std::uint16_t ReadWord(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// Overwrites two bytes that must already exist. Bits above the sixteenth are dropped, so Append
// checks each length before passing it here.
void PutWord(std::vector<std::uint8_t>& block, std::size_t at, std::size_t value) {
    block[at] = static_cast<std::uint8_t>(value & 0xFF);
    block[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

void PadTo4(std::vector<std::uint8_t>& block) {
    block.resize(Align4(block.size()), 0);
}

// Appends entry at the block's end, which is on a 4-byte boundary; false when it does not fit.
bool Append(std::vector<std::uint8_t>& block, const VersionEntry& entry) {
    // Kept as an offset, since the block's storage can move as it grows.
    const std::size_t begin = block.size();
    if (entry.value.size() > MAX_ENTRY_LENGTH) return false;
    block.resize(begin + HEADER_SIZE, 0);
    PutWord(block, begin + 2, entry.value.size());
    block.insert(block.end(), entry.key.begin(), entry.key.end());
    block.push_back(0);
    PadTo4(block);
    block.insert(block.end(), entry.value.begin(), entry.value.end());
    for (const auto& child : entry.children) {
        PadTo4(block);
        // A failure leaves a partial entry in the block; Write then discards the whole block.
        if (!Append(block, child)) return false;
    }
    // Padding between the parts counts, but none follows the last one. At offset 0, key "ab" with
    // a 3-byte value takes 4 header bytes and 3 for the key, is padded to 8, and ends with length
    // 11.
    const std::size_t length = block.size() - begin;
    if (length > MAX_ENTRY_LENGTH) return false;
    PutWord(block, begin, length);
    return true;
}

struct Entry {
    std::string_view key;
    std::size_t valueBegin = 0;
    std::size_t valueSize = 0;
    std::size_t childrenBegin = 0;
    std::size_t end = 0;
};

// The entry at begin, which must lie within limit.
std::optional<Entry> ReadEntry(const std::uint8_t* block, std::size_t begin, std::size_t limit) {
    if (begin > limit || limit - begin < HEADER_SIZE) return std::nullopt;
    const std::size_t length = ReadWord(block + begin);
    const std::size_t valueSize = ReadWord(block + begin + 2);
    if (length < HEADER_SIZE || length > limit - begin) return std::nullopt;
    Entry entry;
    entry.end = begin + length;
    const auto* keyBegin = block + begin + HEADER_SIZE;
    // The search for the key's zero stops at the entry's end, so a key cannot run on into the next
    // entry.
    const auto* keyEnd = static_cast<const std::uint8_t*>(
        std::memchr(keyBegin, 0, entry.end - (begin + HEADER_SIZE)));
    if (keyEnd == nullptr) return std::nullopt;
    entry.key = std::string_view(reinterpret_cast<const char*>(keyBegin),
                                 static_cast<std::size_t>(keyEnd - keyBegin));
    entry.valueBegin = Align4(static_cast<std::size_t>(keyEnd - block) + 1);
    // The first comparison must come first: with valueBegin past the end, the unsigned subtraction
    // would wrap to a huge number.
    if (entry.valueBegin > entry.end || valueSize > entry.end - entry.valueBegin) {
        return std::nullopt;
    }
    entry.valueSize = valueSize;
    // A childless entry can end unaligned. With a value from 8 to 11 the aligned offset would be
    // 12, past the end, so it is capped at 11 and the range of children is empty.
    entry.childrenBegin = std::min(Align4(entry.valueBegin + valueSize), entry.end);
    return entry;
}

bool SameKey(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::optional<Entry> FindChild(const std::uint8_t* block, const Entry& parent,
                               std::string_view key) {
    std::size_t at = parent.childrenBegin;
    while (at < parent.end) {
        const auto child = ReadEntry(block, at, parent.end);
        // Without a valid length the next sibling cannot be located, so the search ends here.
        if (!child) return std::nullopt;
        if (SameKey(child->key, key)) return child;
        // ReadEntry accepts no length below the header's size, so the offset moves forward on each
        // pass and the loop ends.
        at = Align4(child->end);
    }
    return std::nullopt;
}

}  // namespace

namespace VersionBlock {

std::vector<std::uint8_t> Text(const std::string& text) {
    std::vector<std::uint8_t> value(text.begin(), text.end());
    value.push_back(0);
    return value;
}

std::vector<std::uint8_t> Write(const VersionEntry& root) {
    std::vector<std::uint8_t> block;
    if (!Append(block, root)) return {};
    return block;
}

std::size_t RootLength(const std::uint8_t* block, std::size_t size) {
    if (block == nullptr || size < HEADER_SIZE) return 0;
    const std::size_t length = ReadWord(block);
    return length >= HEADER_SIZE && length <= size ? length : 0;
}

std::optional<VersionValue> Find(const std::uint8_t* block, std::size_t size,
                                 const std::string& path) {
    if (block == nullptr) return std::nullopt;
    auto entry = ReadEntry(block, 0, size);
    std::size_t at = 0;
    while (entry && at < path.size()) {
        // Without a further backslash, find gives npos and the part runs to the end of the path.
        // For "a\b" the parts are [0, 1) and [2, 3), and then at is 4, which ends the loop.
        const std::size_t next = std::min(path.find('\\', at), path.size());
        if (next > at) {
            entry = FindChild(block, *entry, std::string_view(path).substr(at, next - at));
        }
        at = next + 1;
    }
    if (!entry) return std::nullopt;
    return VersionValue{block + entry->valueBegin, entry->valueSize};
}

}  // namespace VersionBlock
