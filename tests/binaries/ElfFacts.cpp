/*
 * Finds ELF programs and shared libraries in a folder tree and reads from readelf's text output
 * how each was linked. A look at the first bytes sorts out other files before a process is started
 * for them. A file that cannot be read this way gives no facts at all rather than empty ones, so a
 * caller can tell it from one that lacks hardening.
 */
#include "ElfFacts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>

#include "ChildProcess.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t ELF_EXECUTABLE = 2;
constexpr std::uint16_t ELF_SHARED = 3;

// The file's ELF type from its header, 0 for any other file.
std::uint16_t ElfType(const fs::path& file) {
    // Just long enough to take in the type at offsets 16 and 17. A shorter file fails the read and
    // counts as no ELF file.
    std::array<char, 18> header{};
    std::ifstream in(file, std::ios::binary);
    // The magic is written as two literals because E is a hex digit and would otherwise be drawn
    // into the \x7f escape.
    if (!in.read(header.data(), header.size()) || std::string_view(header.data(), 4) !=
                                                      "\x7f"
                                                      "ELF") {
        return 0;
    }
    // The low byte comes first, so 03 00 gives 3, a shared object. The casts keep a byte above
    // 0x7f from turning negative.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(header[16]) |
                                      static_cast<unsigned char>(header[17]) << 8);
}

// The text between the brackets of "Library runpath: [a:b]", split at the colons.
void AddRunPaths(const std::string& line, std::vector<std::string>& into) {
    const auto open = line.find('[');
    const auto close = line.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return;
    const std::string list = line.substr(open + 1, close - open - 1);
    std::size_t at = 0;
    while (true) {
        // With no colon left, find gives npos and min turns that into the end of the list. Empty
        // elements are kept: "a::b" gives "a", "" and "b", so that IsAnchoredRunPath can refuse
        // the empty one.
        const std::size_t end = std::min(list.find(':', at), list.size());
        into.push_back(list.substr(at, end - at));
        if (end == list.size()) break;
        at = end + 1;
    }
}

bool IsProgramOrLibrary(std::uint16_t type) {
    return type == ELF_EXECUTABLE || type == ELF_SHARED;
}

}  // namespace

std::optional<ElfFacts> ReadElfFacts(const fs::path& file) {
    const std::uint16_t type = ElfType(file);
    if (!IsProgramOrLibrary(type)) return std::nullopt;
    const auto read = RunProcess(
        {"readelf", "--wide", "--dynamic", "--program-headers", "--dyn-syms", file.string()});
    if (read.exitCode != 0) return std::nullopt;
    ElfFacts facts;
    facts.positionIndependent = type == ELF_SHARED;  // PIE programs are shared objects too
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(RPATH)") != std::string::npos ||
            line.find("(RUNPATH)") != std::string::npos) {
            AddRunPaths(line, facts.runPaths);
        } else if (line.find("(FLAGS)") != std::string::npos ||
                   line.find("(FLAGS_1)") != std::string::npos ||
                   line.find("(BIND_NOW)") != std::string::npos) {
            // Several lines can carry the flag in different spellings, so the results are joined
            // and a later line without it does not clear it.
            facts.bindNow |= line.find("BIND_NOW") != std::string::npos ||
                             line.find(" NOW") != std::string::npos;
        } else if (line.find("GNU_RELRO") != std::string::npos) {
            facts.readOnlyRelocations = true;
        }
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            // Imported names carry a version after an @, which is cut off before the comparison. A
            // word without an @ stays whole.
            const std::string name = word.substr(0, word.find('@'));
            if (name == "__stack_chk_fail") {
                facts.stackProtected = true;
            } else if (name.starts_with("__") && name.ends_with("_chk")) {
                facts.fortifiedCalls.push_back(name);
            }
        }
    }
    return facts;
}

std::vector<std::string> MissingHardening(const ElfFacts& facts) {
    std::vector<std::string> missing;
    if (!facts.positionIndependent) missing.emplace_back("PIE");
    if (!facts.bindNow) missing.emplace_back("BIND_NOW");
    if (!facts.readOnlyRelocations) missing.emplace_back("RELRO");
    return missing;
}

std::vector<fs::path> ElfFilesUnder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // Errors go into ec instead of being thrown. They end the walk, and the files found so far are
    // returned; a folder that cannot be opened gives an empty list.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_directory() && it->path().filename() == "CMakeFiles") {
            it.disable_recursion_pending();
        } else if (!it->is_symlink() && it->is_regular_file() &&
                   IsProgramOrLibrary(ElfType(it->path()))) {
            files.push_back(it->path());
        }
    }
    return files;
}

bool IsAnchoredRunPath(const std::string& element) {
    // The slash is part of the prefix so that "$ORIGINAL" is refused, which is why "$ORIGIN" alone
    // needs a comparison of its own.
    return element.starts_with('/') || element == "$ORIGIN" || element.starts_with("$ORIGIN/") ||
           element == "${ORIGIN}" || element.starts_with("${ORIGIN}/");
}
