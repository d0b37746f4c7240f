/*
 * Finds a section by name in a 64-bit ELF file and returns its bytes. The file header is checked
 * first and leads to the table of section headers; that table leads to the section holding the
 * names, and only then can names be compared. CElfFile does the reading for each of these steps
 * and turns down a range outside the file. A failure in reading the headers or the names ends the
 * search with nothing.
 */
#include "ElfSection.h"

#include <elf.h>

#include <cstring>
#include <fstream>

namespace {

constexpr unsigned char HOST_DATA =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
// More section headers than any real executable has; a count beyond it is a damaged file.
constexpr std::size_t MAX_SECTIONS = 1u << 16;

class CElfFile {
public:
    explicit CElfFile(const std::string& path) : in(path, std::ios::binary) {
        if (in) {
            in.seekg(0, std::ios::end);
            fileSize = static_cast<std::uint64_t>(in.tellg());
        }
    }

    // size bytes at offset, all within the file.
    bool Read(std::uint64_t offset, void* out, std::uint64_t size) {
        // Subtracting from fileSize, after offset is known not to exceed it, avoids the overflow
        // that offset + size could have.
        if (!in || offset > fileSize || size > fileSize - offset) return false;
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
        return static_cast<bool>(in);
    }

    std::optional<std::vector<std::uint8_t>> Bytes(const Elf64_Shdr& section, std::size_t maxSize) {
        // A SHT_NOBITS section such as .bss takes up no room in the file, so it has no bytes to
        // read. The size is compared with the limit before the vector is allocated.
        if (section.sh_type == SHT_NOBITS || section.sh_size > maxSize) return std::nullopt;
        std::vector<std::uint8_t> bytes(section.sh_size);
        if (!Read(section.sh_offset, bytes.data(), bytes.size())) return std::nullopt;
        return bytes;
    }

private:
    std::ifstream in;
    std::uint64_t fileSize = 0;
};

bool IsHostElf(const Elf64_Ehdr& header) {
    // The table is later read as an array of Elf64_Shdr, so the file's entry size must equal that
    // struct's; a zero e_shoff means there is no table.
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == HOST_DATA &&
           header.e_shentsize == sizeof(Elf64_Shdr) && header.e_shoff != 0;
}

std::optional<std::vector<Elf64_Shdr>> SectionHeaders(CElfFile& file, const Elf64_Ehdr& header) {
    Elf64_Shdr first{};
    if (!file.Read(header.e_shoff, &first, sizeof first)) return std::nullopt;
    // Counts that do not fit the header are kept in the first section header.
    const std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    // Bounds the allocation below and guarantees that a returned table has a first header, which
    // the caller uses.
    if (count == 0 || count > MAX_SECTIONS) return std::nullopt;
    std::vector<Elf64_Shdr> sections(count);
    if (!file.Read(header.e_shoff, sections.data(), count * sizeof(Elf64_Shdr))) {
        return std::nullopt;
    }
    return sections;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadElfSection(const std::string& path,
                                                        const std::string& sectionName,
                                                        std::size_t maxSize) {
    CElfFile file(path);
    Elf64_Ehdr header{};
    if (!file.Read(0, &header, sizeof header) || !IsHostElf(header)) return std::nullopt;
    const auto sections = SectionHeaders(file, header);
    if (!sections) return std::nullopt;

    // An index too large for e_shstrndx is marked by SHN_XINDEX and kept in the first header's
    // sh_link.
    const std::uint64_t namesIndex =
        header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : sections->front().sh_link;
    if (namesIndex >= sections->size()) return std::nullopt;
    const auto names = file.Bytes((*sections)[namesIndex], MAX_SECTIONS * 64);
    if (!names) return std::nullopt;

    for (const Elf64_Shdr& section : *sections) {
        const std::size_t at = section.sh_name;
        if (at >= names->size()) continue;
        const auto* name = reinterpret_cast<const char*>(names->data() + at);
        // strnlen stops at the end of the table if a name lacks its zero. Comparing lengths first
        // keeps ".version" from matching ".versioninfo" and bounds the memcmp.
        if (strnlen(name, names->size() - at) == sectionName.size() &&
            std::memcmp(name, sectionName.data(), sectionName.size()) == 0) {
            return file.Bytes(section, maxSize);
        }
    }
    return std::nullopt;
}
