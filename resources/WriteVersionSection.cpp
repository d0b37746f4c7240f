// Build step: writes the C++ source that puts the program's version block into the section the
// version functions read, the way a resource compiler adds a version resource to an executable.

#include <cstdio>
#include <fstream>

#include "VersionInfo.h"
#include "VersionResource.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    const std::vector<std::uint8_t> block = VersionBlock::Write(ProgramVersionResource());
    if (block.empty()) {
        std::fprintf(stderr, "%s: the version resource does not fit its block\n", argv[0]);
        return 1;
    }
    std::ofstream out(argv[1]);
    out << "// Made by the build from resources/VersionResource.cpp.\n"
        << "[[gnu::used, gnu::section(\"" << VERSION_SECTION << "\")]]\n"
        << "const unsigned char VERSION_BLOCK[" << block.size() << "] = {";
    for (std::size_t i = 0; i < block.size(); ++i) {
        out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(block[i]) << ",";
    }
    out << "\n};\n";
    out.close();
    return out ? 0 : 1;
}
