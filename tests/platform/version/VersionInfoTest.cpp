/*
 * Tests the version resource from its bytes up to the calls that answer for a program file.
 * VersionBlock writes a tree of entries and finds values in it by path, ReadElfSection fetches
 * such a block out of an executable, and FindProgramFile turns a bare name into a path.
 * GetFileVersionInfoSize, GetFileVersionInfo and VerQueryValue are called in that order, since
 * each needs the result of the one before. Damaged blocks and files must give no answer, or at
 * most a value inside the block.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ElfSection.h"
#include "TempDir.h"
#include "VersionBlock.h"
#include "VersionInfo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The path names one entry per level below the root; the closing backslash is optional, as
// ValuesByPath shows.
const char* const FILE_VERSION = "\\StringFileInfo\\040904B0\\FileVersion\\";

// A small tree with the three kinds of entry the tests need: a root with three raw bytes, which
// forces padding before its children, a table with no value of its own, and leaves holding text or
// binary data.
VersionEntry SampleTree() {
    return {"VS_VERSION_INFO",
            {1, 2, 3},
            {
                {"StringFileInfo",
                 {},
                 {{"040904B0",
                   {},
                   {{"CompanyName", VersionBlock::Text("Maker"), {}},
                    {"FileVersion", VersionBlock::Text("1.2.3.4"), {}}}}}},
                {"VarFileInfo", {}, {{"Translation", {0x09, 0x04, 0xB0, 0x04}, {}}}},
            }};
}

std::string TextAt(const Bytes& block, const std::string& path) {
    const auto value = VersionBlock::Find(block.data(), block.size(), path);
    if (!value) return "<none>";
    return std::string(reinterpret_cast<const char*>(value->data),
                       strnlen(reinterpret_cast<const char*>(value->data), value->size));
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes the sample tree once and reads it back by path. Keys match without regard to case, and a
// path must start at the root: FileVersion alone finds nothing although such an entry exists
// deeper down.
TEST(VersionBlockTest, ValuesByPath) {
    const Bytes block = VersionBlock::Write(SampleTree());
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block.size() % 4, 0u);
    // The length stored in the root covers the whole block, padding included.
    EXPECT_EQ(VersionBlock::RootLength(block.data(), block.size()), block.size());
    const std::pair<const char*, const char*> cases[] = {
        {FILE_VERSION, "1.2.3.4"},
        {"\\StringFileInfo\\040904B0\\FileVersion", "1.2.3.4"},
        {"\\stringfileinfo\\040904b0\\fileversion\\", "1.2.3.4"},
        {"\\StringFileInfo\\040904B0\\CompanyName\\", "Maker"},
        {"\\StringFileInfo\\040904B0\\ProductVersion\\", "<none>"},
        {"\\StringFileInfo\\040704B0\\FileVersion\\", "<none>"},
        {"\\FileVersion\\", "<none>"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(TextAt(block, path), expected) << path;

    // A single backslash stands for the root's own value.
    const auto root = VersionBlock::Find(block.data(), block.size(), "\\");
    ASSERT_TRUE(root);
    EXPECT_EQ(Bytes(root->data, root->data + root->size), (Bytes{1, 2, 3}));
    const auto translation =
        VersionBlock::Find(block.data(), block.size(), "\\VarFileInfo\\Translation");
    // An ASSERT, because the following line dereferences the optional.
    ASSERT_TRUE(translation);
    EXPECT_EQ(translation->size, 4u);
    // An entry without a value of its own has an empty one.
    const auto table = VersionBlock::Find(block.data(), block.size(), "\\StringFileInfo");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size, 0u);
}

TEST(VersionBlockTest, AnEntryTooLongForItsLengthIsNotWritten) {
    VersionEntry root{"VS_VERSION_INFO", {}, {}};
    // An entry's length is a 16-bit field, so 0x10000 bytes of value cannot be expressed even
    // before the header is added.
    root.value.assign(0x10000, 'x');
    EXPECT_TRUE(VersionBlock::Write(root).empty());
    root.value.clear();
    // Each child fits easily, but 300 values of 250 bytes make 75000 bytes, more than the 65535
    // the root can state. The limit therefore has to be checked on the sum as well.
    for (int i = 0; i < 300; ++i) root.children.push_back({"Entry", Bytes(250, 'y'), {}});
    EXPECT_TRUE(VersionBlock::Write(root).empty());
}

// Every damaged block answers nothing or a value that lies inside it; never a read outside.
TEST(VersionBlockTest, DamagedBlocks) {
    const Bytes good = VersionBlock::Write(SampleTree());
    // Accepts no value, or one whose start and end both lie within the block. The end may equal
    // the block's end, as it is one past the last byte.
    const auto inside = [](const Bytes& block, const std::optional<VersionValue>& value) {
        return !value || (value->data >= block.data() &&
                          value->data + value->size <= block.data() + block.size());
    };
    for (std::size_t size = 0; size < good.size(); ++size) {
        const Bytes cut(good.begin(), good.begin() + static_cast<long>(size));
        const auto value = VersionBlock::Find(cut.data(), cut.size(), FILE_VERSION);
        EXPECT_FALSE(value) << size;  // the root's own length no longer fits
    }
    // Overwrites one byte at a time across the block, so each length, key character and padding
    // byte is hit in turn. The damage may go unnoticed, for example in the text itself, so only
    // the position of the answer is checked and not its presence.
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (const std::uint8_t poison : std::array<std::uint8_t, 4>{0x00, 0x03, 0x7F, 0xFF}) {
            Bytes damaged = good;
            damaged[at] = poison;
            const auto value = VersionBlock::Find(damaged.data(), damaged.size(), FILE_VERSION);
            EXPECT_TRUE(inside(damaged, value)) << at << " " << int(poison);
        }
    }
    // Hand-made blocks, with the entry's length in the first two bytes and the value's length in
    // the next two, low byte first. In the last row the entry has 12 bytes and its value starts at
    // 8, after the header and the padded key, so 4 bytes are left for a value that claims 9.
    const struct {
        const char* what;
        Bytes block;
    } cases[] = {
        {"root longer than the block", {0x10, 0x00, 0x00, 0x00, 'K', 0, 0, 0}},
        {"length shorter than a header", {0x02, 0x00, 0x00, 0x00}},
        {"key without its zero", {0x08, 0x00, 0x00, 0x00, 'K', 'E', 'Y', 'S'}},
        {"value past the entry", {0x0C, 0x00, 0x09, 0x00, 'K', 0, 0, 0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(VersionBlock::Find(c.block.data(), c.block.size(), "\\")) << c.what;
    }
    // A null block of size zero is a valid question and finds nothing.
    EXPECT_FALSE(VersionBlock::Find(nullptr, 0, "\\"));
}

// The program's own folder is asked before the search path. At first it is empty, so the search
// passes over the directory named Tool in the first folder and takes the file in the second; once
// a Tool lies beside the program, that one wins.
TEST(ProgramSearchTest, BesideTheProgramFirstThenThePathInOrder) {
    CTempDir program, first, second, folder;
    WriteFile(second.File("Tool"), {1});
    std::filesystem::create_directory(first.File("Tool"));  // a directory is not the program
    const std::string path = first.Path().string() + ":" + second.Path().string();
    EXPECT_EQ(FindProgramFile("Tool", program.Path().string(), path), second.File("Tool"));
    WriteFile(program.File("Tool"), {1});
    EXPECT_EQ(FindProgramFile("Tool", program.Path().string(), path), program.File("Tool"));
    EXPECT_EQ(FindProgramFile("Other", program.Path().string(), path), "");
    // With neither a folder nor a search path the result is empty, as for a name that is not
    // found.
    EXPECT_EQ(FindProgramFile("Tool", "", ""), "");
}

TEST(ProgramSearchTest, AnEmptyPathEntryIsTheCurrentDirectory) {
    CTempDir here;
    WriteFile(here.File("Tool"), {1});
    // The current directory belongs to the whole process, so it is put back at the end. The checks
    // between are EXPECTs, which do not leave the test early and skip that step.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(here.Path());
    // The colon at the end leaves an empty entry after it, and that entry finds ./Tool. Without
    // the colon there is no such entry.
    EXPECT_EQ(FindProgramFile("Tool", "", "/nonexistent:"), "./Tool");
    EXPECT_EQ(FindProgramFile("Tool", "", "/nonexistent"), "");
    std::filesystem::current_path(previous);
}

TEST(ElfSectionTest, TheProgramsVersionSection) {
    // The last argument is the largest section size the caller accepts.
    const auto section = ReadElfSection(MINTROVA_EXECUTABLE, VERSION_SECTION, 0xFFFF);
    ASSERT_TRUE(section);
    EXPECT_EQ(TextAt(*section, FILE_VERSION), "4.7.20.2010");
    EXPECT_FALSE(ReadElfSection(MINTROVA_EXECUTABLE, ".no-such-section", 0xFFFF));
    EXPECT_FALSE(ReadElfSection(MINTROVA_EXECUTABLE, VERSION_SECTION, 16));  // larger than allowed
}

TEST(ElfSectionTest, FilesThatAreNoSuchElfFile) {
    CTempDir dir;
    const Bytes program = ReadFile(MINTROVA_EXECUTABLE);
    ASSERT_GT(program.size(), 4096u);
    // 64 bytes are exactly the header of a 64-bit ELF file. Byte 4 holds the class, so this copy
    // differs from the header-only row in that byte alone.
    Bytes otherClass(program.begin(), program.begin() + 64);
    otherClass[4] = 1;  // 32-bit
    const struct {
        const char* name;
        // The truncated copies keep a genuine header whose offsets point past the end of the file.
        // Dropping just the last 64 bytes, the size of one section header, hits the table that
        // linkers usually put at the end.
        Bytes content;
    } cases[] = {
        {"empty", {}},
        {"text", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}},
        {"header-only", Bytes(program.begin(), program.begin() + 64)},
        {"first-page", Bytes(program.begin(), program.begin() + 4096)},
        {"without-tail", Bytes(program.begin(), program.end() - 64)},
        {"32-bit", otherClass},
    };
    for (const auto& c : cases) {
        WriteFile(dir.File(c.name), c.content);
        EXPECT_FALSE(ReadElfSection(dir.File(c.name), VERSION_SECTION, 0xFFFF)) << c.name;
    }
    EXPECT_FALSE(ReadElfSection(dir.File("missing"), VERSION_SECTION, 0xFFFF));
}

TEST(VersionFunctionsTest, FileVersionAndFixedVersionsOfTheProgram) {
    // Starts at a value other than zero, to show that the call itself sets the handle to 0.
    std::uint32_t handle = 99;
    const std::uint32_t size = GetFileVersionInfoSize(MINTROVA_EXECUTABLE, &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    // The caller owns the block, and the values found later point into it, so it must outlive
    // them.
    Bytes block(size);
    ASSERT_TRUE(GetFileVersionInfo(MINTROVA_EXECUTABLE, handle, size, block.data()));
    void* value = nullptr;
    std::uint32_t length = 0;
    ASSERT_TRUE(VerQueryValue(block.data(), FILE_VERSION, &value, &length));
    EXPECT_EQ(length, 12u);  // with its terminating zero
    EXPECT_STREQ(static_cast<const char*>(value), "4.7.20.2010");

    ASSERT_TRUE(VerQueryValue(block.data(), "\\", &value, &length));
    // 52 bytes are the 13 fields of 32 bits copied below; the copy also avoids reading them
    // through a pointer of another type.
    ASSERT_EQ(length, 52u);
    std::uint32_t fixed[13];
    std::memcpy(fixed, value, sizeof fixed);
    // The signature that opens the fixed file information.
    EXPECT_EQ(fixed[0], 0xFEEF04BDu);
    // Two version numbers share a field, the first in the upper 16 bits: 4 and 7 give 0x00040007,
    // and 20 and 2010 give 0x001407DA.
    EXPECT_EQ(fixed[2], (4u << 16) | 7u);      // file version 4.7
    EXPECT_EQ(fixed[3], (20u << 16) | 2010u);  // .20.2010
    EXPECT_EQ(fixed[4], fixed[2]);             // product version the same
    EXPECT_EQ(fixed[5], fixed[3]);

    EXPECT_FALSE(
        VerQueryValue(block.data(), "\\StringFileInfo\\040904B0\\Comments\\", &value, &length));
    // A buffer one byte too small is refused, not filled in part.
    EXPECT_FALSE(GetFileVersionInfo(MINTROVA_EXECUTABLE, handle, size - 1, block.data()));
}

// A copy of the program whose version section starts with another root header is refused
// before anyone reads the block: the root must hold at least its header and lie within the section.
TEST(VersionFunctionsTest, AProgramWithAMalformedRootHasNoVersion) {
    const Bytes program = ReadFile(MINTROVA_EXECUTABLE);
    const auto section = ReadElfSection(MINTROVA_EXECUTABLE, VERSION_SECTION, 0xFFFF);
    ASSERT_TRUE(section);
    // Finds the section by its content, which gives its offset in the file without reading the
    // section headers again.
    const auto at = std::search(program.begin(), program.end(), section->begin(), section->end());
    ASSERT_NE(at, program.end());
    // Four bytes more than the section holds, written below with the low byte first.
    const std::size_t tooLong = section->size() + 4;
    const struct {
        const char* what;
        Bytes header;
    } cases[] = {
        {"shorter than its header", {0x01, 0x00, 0xFF, 0xFF}},
        {"no length", {0x00, 0x00, 0x00, 0x00}},
        {"longer than the section",
         {static_cast<std::uint8_t>(tooLong & 0xFF), static_cast<std::uint8_t>(tooLong >> 8), 0,
          0}},
    };
    CTempDir dir;
    for (const auto& c : cases) {
        Bytes crafted = program;
        // Only the first four bytes of the section change. The file keeps its size and its ELF
        // structure, so a refusal can come only from the root header.
        std::copy(c.header.begin(), c.header.end(), crafted.begin() + (at - program.begin()));
        const auto path = dir.File("Mintrova");
        WriteFile(path, crafted);
        std::uint32_t handle = 0;
        EXPECT_EQ(GetFileVersionInfoSize(path.c_str(), &handle), 0u) << c.what;
        // Larger than a 16-bit length can state, so the call cannot fail for want of room.
        Bytes block(0x10000);
        EXPECT_FALSE(GetFileVersionInfo(path.c_str(), 0, 0x10000, block.data())) << c.what;
        // The same headers are judged directly. Only four bytes are passed here, so the third one
        // is again longer than what it lies in.
        EXPECT_EQ(VersionBlock::RootLength(c.header.data(), c.header.size()), 0u) << c.what;
    }
}

TEST(VersionFunctionsTest, ABareNameIsFoundBesideTheRunningProgram) {
    // The tests are built beside the program.
    const auto beside = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Mintrova";
    ASSERT_TRUE(std::filesystem::equivalent(beside, MINTROVA_EXECUTABLE));
    std::uint32_t handle = 0;
    EXPECT_EQ(GetFileVersionInfoSize("Mintrova", &handle),
              GetFileVersionInfoSize(MINTROVA_EXECUTABLE, &handle));
    // The name is looked up as it is given: the suffix is not dropped, and an empty name finds
    // nothing.
    EXPECT_EQ(GetFileVersionInfoSize("Mintrova.exe", &handle), 0u);
    EXPECT_EQ(GetFileVersionInfoSize("", &handle), 0u);
}

}  // namespace
