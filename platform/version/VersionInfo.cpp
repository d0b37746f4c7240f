/*
 * Locates a program file, reads the version block from its ELF section and answers queries on the
 * copy a caller holds. A caller asks for the size, provides that much memory, has the block copied
 * into it and then queries it. The size and copy calls each read the file anew, as no block is
 * kept between them. VerQueryValue is given no size and relies on the root's own length, which
 * ReadVersionBlock has checked against the section.
 */
#include "VersionInfo.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ElfSection.h"
#include "VersionBlock.h"

namespace {

constexpr std::size_t MAX_BLOCK_SIZE = 0xFFFF;

std::string RunningProgramDirectory() {
    std::error_code ec;
    // The link leads to the running executable. If it cannot be read, the empty result makes
    // FindProgramFile go straight to the path list.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code ec;
    // With an error code, a missing or unreachable path gives false where the other overload could
    // throw.
    return std::filesystem::is_regular_file(path, ec);
}

// The version block of the file that fileName names, checked to hold its root entry whole.
std::optional<std::vector<std::uint8_t>> ReadVersionBlock(const char* fileName) {
    if (fileName == nullptr || *fileName == '\0') return std::nullopt;
    std::string path = fileName;
    if (path.find('/') == std::string::npos) {
        const char* pathVariable = std::getenv("PATH");
        path = FindProgramFile(path, RunningProgramDirectory(),
                               pathVariable != nullptr ? pathVariable : "");
        if (path.empty()) return std::nullopt;
    }
    auto block = ReadElfSection(path, VERSION_SECTION, MAX_BLOCK_SIZE);
    if (!block) return std::nullopt;
    const std::size_t length = VersionBlock::RootLength(block->data(), block->size());
    if (length == 0) return std::nullopt;
    // Bytes after the root entry are cut off, so the size reported and the bytes copied cover the
    // root alone.
    block->resize(length);
    return block;
}

}  // namespace

std::string FindProgramFile(const std::string& fileName, const std::string& programDirectory,
                            const std::string& pathVariable) {
    if (!programDirectory.empty()) {
        const auto beside = std::filesystem::path(programDirectory) / fileName;
        if (IsRegularFile(beside)) return beside.string();
    }
    std::size_t at = 0;
    // The comparison includes the end so that an empty last directory counts. For "/bin:" the
    // second pass starts at 5, the string's size, and takes an empty part, which stands for ".";
    // an empty list likewise gives one pass.
    while (at <= pathVariable.size()) {
        const std::size_t end = std::min(pathVariable.find(':', at), pathVariable.size());
        const std::string directory = pathVariable.substr(at, end - at);
        const auto candidate =
            std::filesystem::path(directory.empty() ? "." : directory) / fileName;
        if (IsRegularFile(candidate)) return candidate.string();
        at = end + 1;
    }
    return {};
}

std::uint32_t GetFileVersionInfoSize(const char* fileName, std::uint32_t* handle) {
    if (handle != nullptr) *handle = 0;
    const auto block = ReadVersionBlock(fileName);
    return block ? static_cast<std::uint32_t>(block->size()) : 0;
}

bool GetFileVersionInfo(const char* fileName, std::uint32_t, std::uint32_t size, void* data) {
    if (data == nullptr) return false;
    const auto block = ReadVersionBlock(fileName);
    // The file may have changed since its size was asked for, so the fit is judged by the block
    // just read. Nothing is copied when it is too large.
    if (!block || block->size() > size) return false;
    std::memcpy(data, block->data(), block->size());
    return true;
}

bool VerQueryValue(const void* block, const char* subBlock, void** buffer, std::uint32_t* length) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) {
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    // GetFileVersionInfo filled the block with a whole root of at least a header, so the root's
    // own length is the block's size.
    const std::size_t size = VersionBlock::RootLength(bytes, MAX_BLOCK_SIZE);
    const auto value = VersionBlock::Find(bytes, size, subBlock);
    if (!value) return false;
    *buffer = const_cast<std::uint8_t*>(value->data);
    *length = static_cast<std::uint32_t>(value->size);
    return true;
}
