#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What readelf tells of a program or shared library: how it is loaded and which of the C
// library's checking entry points it calls.
struct ElfFacts {
    bool positionIndependent = false;         // a PIE program or a shared library
    std::vector<std::string> runPaths;        // the elements of RPATH and RUNPATH, in order
    bool bindNow = false;                     // every symbol bound at start-up
    bool readOnlyRelocations = false;         // a GNU_RELRO segment
    std::vector<std::string> fortifiedCalls;  // imports such as __memcpy_chk
    bool stackProtected = false;              // imports __stack_chk_fail
};

// Nothing for a file that is no ELF program or shared library, or that readelf cannot read.
std::optional<ElfFacts> ReadElfFacts(const std::filesystem::path& file);

// What is missing of the hardening every build gives: "PIE", "BIND_NOW", "RELRO"; empty when
// nothing is.
std::vector<std::string> MissingHardening(const ElfFacts& facts);

// Programs and shared libraries under folder, leaving out CMake's own folders and links.
std::vector<std::filesystem::path> ElfFilesUnder(const std::filesystem::path& folder);

// An element of a run path the loader resolves without the current folder: absolute, or below
// the file's own folder.
bool IsAnchoredRunPath(const std::string& element);
