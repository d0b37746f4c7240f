/*
 * Checks ReadWholeFile against real files: a temporary folder with a regular file, a link and a
 * FIFO, then a device and a file under /proc. A small wrapper gathers the outcome and the three
 * output arguments into one value, so a test can check that they agree. A refusal comes with a
 * reason and no content, while a missing file is an outcome of its own without any error text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "FileReading.h"
#include "TempDir.h"

namespace {

struct Read {
    ReadOutcome outcome;
    std::string content;
    std::string error;
    // Starts at None, the value expected whenever the file is read or missing.
    FileRefusal refusal = FileRefusal::None;
};

// Passes fresh, empty strings for each call, so nothing from an earlier row can show up in a later
// result.
Read ReadFile(const std::filesystem::path& path, std::size_t maxSize, LinkRule links) {
    Read read;
    read.outcome = ReadWholeFile(path, maxSize, read.content, read.error, links, read.refusal);
    return read;
}

TEST(FileReadingTest, OnlyRegularFilesWithinTheirSizeAreRead) {
    const CTempDir folder;
    const auto path = [&folder](const char* name) { return folder.Path() / name; };
    std::ofstream(path("file")) << "0123456789";
    std::filesystem::create_symlink(path("file"), path("link"));
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever; the row
    // for it passes only if the reader gets by without that wait.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);

    const struct {
        const char* name;
        // The limit is inclusive: ten bytes pass with 10 and are refused with 9.
        std::size_t maxSize;
        LinkRule links;
        ReadOutcome outcome;
        // An empty name joined to the folder gives the folder itself, which shares its error text
        // with the FIFO and differs only in the refusal. A path below a regular file counts as
        // missing, not as refused.
        const char* content;
        const char* error;
        FileRefusal refusal;
    } cases[] = {
        {"file", 10, LinkRule::Refuse, ReadOutcome::Read, "0123456789", "", FileRefusal::None},
        {"file", 9, LinkRule::Refuse, ReadOutcome::Refused, "", "it is larger than 9 bytes",
         FileRefusal::TooLarge},
        {"link", 10, LinkRule::Refuse, ReadOutcome::Refused, "", "it is a symbolic link",
         FileRefusal::SymbolicLink},
        {"link", 10, LinkRule::Follow, ReadOutcome::Read, "0123456789", "", FileRefusal::None},
        {"fifo", 10, LinkRule::Follow, ReadOutcome::Refused, "", "it is not a regular file",
         FileRefusal::NotRegularFile},
        {"/dev/zero", 10, LinkRule::Follow, ReadOutcome::Refused, "", "it is not a regular file",
         FileRefusal::NotRegularFile},
        {"", 10, LinkRule::Follow, ReadOutcome::Refused, "", "it is not a regular file",
         FileRefusal::Folder},
        {"none", 10, LinkRule::Follow, ReadOutcome::Missing, "", "", FileRefusal::None},
        {"file/inside", 10, LinkRule::Follow, ReadOutcome::Missing, "", "", FileRefusal::None},
    };
    for (const auto& c : cases) {
        // An absolute name stands for itself, not for a file in the folder.
        const Read read = ReadFile(path(c.name), c.maxSize, c.links);
        EXPECT_EQ(read.outcome, c.outcome) << c.name << " " << c.maxSize;
        EXPECT_EQ(read.content, c.content) << c.name;
        EXPECT_EQ(read.error, c.error) << c.name;
        EXPECT_EQ(read.refusal, c.refusal) << c.name;
    }
}

// A file whose size says nothing of its content, as one that grows while it is read: the reading
// goes on past the reported size and still stops at the limit.
TEST(FileReadingTest, AFileLargerThanItsReportedSizeIsReadUpToTheLimit) {
    // Files under /proc report a size of zero, so a reader that trusted the size would return
    // nothing here.
    const Read whole = ReadFile("/proc/self/status", 1 << 20, LinkRule::Follow);
    ASSERT_EQ(whole.outcome, ReadOutcome::Read) << whole.error;
    EXPECT_TRUE(whole.content.starts_with("Name:")) << whole.content;
    EXPECT_NE(whole.content.find("\nPid:"), std::string::npos);

    // The limit of 40 falls inside the text; the part already read must not be left in the
    // content.
    const Read cut = ReadFile("/proc/self/status", 40, LinkRule::Follow);
    EXPECT_EQ(cut.outcome, ReadOutcome::Refused);
    EXPECT_EQ(cut.error, "it is larger than 40 bytes");
    EXPECT_EQ(cut.content, "");
}

}  // namespace
