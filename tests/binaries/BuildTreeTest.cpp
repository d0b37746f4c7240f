// Every program and library this build made: run paths that never reach the current folder, and
// the distribution's hardening.

#include <gtest/gtest.h>

#include "ElfFacts.h"

namespace {

namespace fs = std::filesystem;

class BuildTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { files = ElfFilesUnder(BUILD_DIR); }

    void SetUp() override {
        // At least the shipped programs and libraries and this test.
        ASSERT_GE(files.size(), 5u) << BUILD_DIR;
    }

    static std::vector<fs::path> files;
};

std::vector<fs::path> BuildTreeTest::files;

TEST_F(BuildTreeTest, RunPathsHoldOnlyAbsoluteOrOriginRelativeFolders) {
    for (const auto& file : files) {
        const auto facts = ReadElfFacts(file);
        ASSERT_TRUE(facts) << file;
        for (const auto& element : facts->runPaths) {
            EXPECT_TRUE(IsAnchoredRunPath(element)) << file << ": \"" << element << "\"";
        }
    }
}

TEST_F(BuildTreeTest, EveryProgramAndLibraryIsHardened) {
    for (const auto& file : files) {
        const auto facts = ReadElfFacts(file);
        ASSERT_TRUE(facts) << file;
        EXPECT_EQ(MissingHardening(*facts), std::vector<std::string>{}) << file;
    }
}

// Fortified calls need optimisation and stay out of a sanitizer build.
TEST_F(BuildTreeTest, TheProgramsUseFortifiedCallsAndTheStackProtector) {
    for (const char* program : {MINTROVA_PROGRAM, ZTCK201_TOOL}) {
        const auto facts = ReadElfFacts(program);
        ASSERT_TRUE(facts) << program;
        EXPECT_TRUE(facts->stackProtected) << program;
        if (FORTIFIED) {
            EXPECT_FALSE(facts->fortifiedCalls.empty()) << program;
        }
    }
}

TEST(RunPathTest, AnchoredElements) {
    for (const char* good : {"/usr/lib/mintrova", "$ORIGIN", "$ORIGIN/../lib", "${ORIGIN}/x"}) {
        EXPECT_TRUE(IsAnchoredRunPath(good)) << good;
    }
    for (const char* bad : {"", ".", "lib", "../lib", "$ORIGINAL", "$LIB"}) {
        EXPECT_FALSE(IsAnchoredRunPath(bad)) << bad;
    }
}

}  // namespace
