#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The bytes of a named section of an ELF file of this machine's class and byte order. Nothing
// when the file cannot be read, is no such file, has no such section, or the section is larger
// than maxSize or does not lie within the file.
std::optional<std::vector<std::uint8_t>> ReadElfSection(const std::string& path,
                                                        const std::string& sectionName,
                                                        std::size_t maxSize);
