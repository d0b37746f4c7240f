/*
 * Builds the program's version resource as a tree of entries. The root carries the binary fixed
 * information, and its two children carry the readable strings and the language they are written
 * in. The version is held once as four numbers and once as text, and both come from macros, so the
 * two must be kept in step there.
 */
#include "VersionResource.h"

#include <array>

#include "LegalNotices.h"

namespace {

// More than four parts do not compile; parts left out become 0.
constexpr std::array<std::uint16_t, 4> VERSION_PARTS = {MINTROVA_VERSION_PARTS};
constexpr const char* VERSION_TEXT = MINTROVA_VERSION_TEXT;

constexpr std::uint32_t FIXED_INFO_SIGNATURE = 0xFEEF04BD;
constexpr std::uint32_t FIXED_INFO_STRUCTURE_VERSION = 0x00010000;
constexpr std::uint32_t FIXED_INFO_FLAGS_MASK = 0x3F;
constexpr std::uint32_t FILE_TYPE_APPLICATION = 1;
constexpr std::uint16_t LANGUAGE_US_ENGLISH = 0x0409;
constexpr std::uint16_t CODE_PAGE_UNICODE = 0x04B0;

// Appends the lowest byte first, whatever the host's byte order: 0x04B00409 becomes 09 04 B0 04.
void PutDword(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back((value >> shift) & 0xFF);
}

// Yields 13 fields of 4 bytes, 52 in all, in the order Windows lays down. Each half of the version
// packs two parts: 1 and 2 give 0x00010002.
std::vector<std::uint8_t> FixedFileInfo() {
    const std::uint32_t high = (std::uint32_t{VERSION_PARTS[0]} << 16) | VERSION_PARTS[1];
    const std::uint32_t low = (std::uint32_t{VERSION_PARTS[2]} << 16) | VERSION_PARTS[3];
    std::vector<std::uint8_t> info;
    for (const std::uint32_t field : {
             FIXED_INFO_SIGNATURE, FIXED_INFO_STRUCTURE_VERSION, high, low,  // file version
             high, low,                                                      // product version
             FIXED_INFO_FLAGS_MASK, 0u,                                      // no flags
             0u,                         // operating system: unknown
             FILE_TYPE_APPLICATION, 0u,  // type and subtype
             0u, 0u,                     // date
         }) {
        PutDword(info, field);
    }
    return info;
}

VersionEntry TextEntry(const char* key, const std::string& text) {
    return {key, VersionBlock::Text(text), {}};
}

}  // namespace

VersionEntry ProgramVersionResource() {
    VersionEntry strings{"040904B0",
                         {},
                         {
                             TextEntry("CompanyName", MAKER_NAME),
                             TextEntry("FileDescription", "Zentaro Token Personalization Utility"),
                             TextEntry("FileVersion", VERSION_TEXT),
                             TextEntry("InternalName", "Mintrova"),
                             TextEntry("LegalCopyright", MAKER_LEGAL_NOTICE),
                             TextEntry("OriginalFilename", "Mintrova"),
                             TextEntry("ProductName", "Mintrova"),
                             TextEntry("ProductVersion", VERSION_TEXT),
                         }};
    std::vector<std::uint8_t> translation;
    // The language ends up in the first two bytes and the code page in the next two. They must
    // name the same pair as the table's key 040904B0, which spells 0409 and 04B0 in hex.
    PutDword(translation, (std::uint32_t{CODE_PAGE_UNICODE} << 16) | LANGUAGE_US_ENGLISH);
    return {"VS_VERSION_INFO",
            FixedFileInfo(),
            {
                {"StringFileInfo", {}, {strings}},
                {"VarFileInfo", {}, {{"Translation", translation, {}}}},
            }};
}
