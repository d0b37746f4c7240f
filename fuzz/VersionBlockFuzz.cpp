// libFuzzer entry point for the version block: the input is the content of a program's version
// section. The block is taken as the version functions take it, a root that holds at least its
// header and lies within the section, copied into a buffer of exactly that size, and looked up
// there; every value found lies inside the block, without an over-read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzCheck.h"
#include "VersionBlock.h"
#include "VersionInfo.h"

namespace {

const char* const PATHS[] = {
    "\\",
    "\\StringFileInfo\\040904B0\\FileVersion\\",
    "\\StringFileInfo\\040904B0\\CompanyName",
    "\\VarFileInfo\\Translation",
    "\\StringFileInfo",
};

bool Inside(const std::uint8_t* block, std::size_t size, const void* value, std::uint32_t length) {
    const auto* at = static_cast<const std::uint8_t*>(value);
    return at >= block && at <= block + size &&
           length <= static_cast<std::size_t>(block + size - at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const char* path : PATHS) {
        const auto value = VersionBlock::Find(data, size, path);
        Require(!value || Inside(data, size, value->data, static_cast<std::uint32_t>(value->size)));
    }
    const std::size_t length = VersionBlock::RootLength(data, size);
    if (length == 0) return 0;
    Require(length >= 4 && length <= size);
    const auto block = std::make_unique<std::uint8_t[]>(length);
    std::copy(data, data + length, block.get());
    for (const char* path : PATHS) {
        void* value = nullptr;
        std::uint32_t valueLength = 0;
        if (VerQueryValue(block.get(), path, &value, &valueLength)) {
            Require(Inside(block.get(), length, value, valueLength));
        }
    }
    return 0;
}
