/*
 * Covers finding and loading the token library with real shared objects and real directories, and
 * what the engine does when the result is unusable. A load yields a function table or a null
 * pointer, and the engine is built on that pointer. Failed loads keep a list of attempts that can
 * be printed. The search order is checked both as computed paths and by looking up which file was
 * really mapped.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sstream>

#include "ScriptedPrompter.h"
#include "TempDir.h"
#include "TokenEngine.h"
#include "TokenLibrary.h"

// The engine accepts the null table at construction, and Initialize then returns false without
// showing a message box.
TEST(TokenLibrary, MissingLibraryLeavesNoTableAndInitializeFailsQuietly) {
    CTokenLibrary library;
    EXPECT_FALSE(library.Load("libztck201-not-here.so", {"/nonexistent"}));
    EXPECT_EQ(library.Table(), nullptr);

    CScriptedPrompter prompter;
    CTokenEngine engine(library.Table(), prompter);
    EXPECT_FALSE(engine.Initialize());
    EXPECT_TRUE(prompter.boxes.empty());
}

// The file itself loads, but the table stays null instead of being handed out half filled.
TEST(TokenLibrary, LibraryWithoutEveryCallIsRefused) {
    CTokenLibrary library;
    EXPECT_FALSE(library.Load(PARTIAL_LIBRARY_PATH, {}));
    EXPECT_EQ(library.Table(), nullptr);
}

// An operator with a wrong or missing maker's library reads on the terminal which files were
// tried and why each failed.
TEST(TokenLibrary, AFailedLoadReportsEveryFileTriedWithItsReason) {
    // This directory exists but is empty, while the other one does not exist; both must turn up in
    // the report.
    CTempDir dir;
    CTokenLibrary library;
    ASSERT_FALSE(library.Load("libztck201-not-here.so", {dir.Path().string(), "/nonexistent"}));
    ASSERT_FALSE(library.Load(PARTIAL_LIBRARY_PATH, {}));
    std::ostringstream partial;
    library.ReportFailures(partial);
    EXPECT_NE(partial.str().find(std::string(PARTIAL_LIBRARY_PATH) + ": lacks "), std::string::npos)
        << partial.str();

    // Loads again on the same object after the partial library failed, so the report has to start
    // afresh.
    ASSERT_FALSE(library.Load("libztck201-not-here.so", {dir.Path().string(), "/nonexistent"}));
    std::ostringstream missing;
    library.ReportFailures(missing);
    const std::string text = missing.str();
    // The requested file name does not contain this text, so the report must mention the plain
    // library name by itself.
    EXPECT_NE(text.find("libztck201.so"), std::string::npos);
    for (const std::string& path :
         {std::string("libztck201-not-here.so"), dir.File("libztck201-not-here.so"),
          std::string("/nonexistent/libztck201-not-here.so")}) {
        // The loader's own words follow each name.
        EXPECT_NE(text.find("  " + path + ": "), std::string::npos) << text;
    }
    EXPECT_NE(text.find("cannot open shared object file"), std::string::npos) << text;
    // One attempt for the bare name and one for each of the two directories.
    EXPECT_EQ(library.FailedAttempts().size(), 3u);
    // Nothing of an earlier load is left in the report.
    EXPECT_EQ(text.find(PARTIAL_LIBRARY_PATH), std::string::npos);
}

// C_Initialize is the one entry filled in and it would succeed, so the failure can only come from
// the entries left unset.
TEST(TokenLibrary, IncompleteTableMakesInitializeFail) {
    ZtFunctionTable table;
    table.C_Initialize = [](void*) -> CK_RV { return CKR_OK; };
    CScriptedPrompter prompter;
    CTokenEngine engine(&table, prompter);
    EXPECT_FALSE(engine.Initialize());
    EXPECT_FALSE(engine.IsLibraryInitialized());
}

// The library directory is found by replacing the program's own directory with its sibling lib, so
// /usr/bin gives /usr/lib.
TEST(TokenLibrary, SearchDirectoriesPutTheBundledSoftwareTokenLast) {
    EXPECT_EQ(
        CTokenLibrary::SearchDirectoriesBeside("/opt/mintrova/bin/Mintrova"),
        (std::vector<std::string>{"/opt/mintrova/lib", "/opt/mintrova/lib/mintrova/ztck201-sim"}));
    EXPECT_EQ(CTokenLibrary::SearchDirectoriesBeside("/usr/bin/Mintrova").front(), "/usr/lib");
}

// Holds only when the test program runs from the build tree. The expected path is normalized and
// the computed one is not, so the default directories must already be free of parts such as "..".
TEST(TokenLibrary, FromTheBuildTreeTheBuiltLibraryIsFirstInLine) {
    const auto dirs = CTokenLibrary::DefaultSearchDirectories();
    ASSERT_FALSE(dirs.empty());
    EXPECT_EQ(std::filesystem::path(dirs.front()) / CTokenLibrary::DEFAULT_LIBRARY_NAME,
              std::filesystem::path(ZTCK201_LIBRARY_PATH).lexically_normal());
}

// Copies of the software token under a name the loader's own search cannot find, so only the
// given directories decide which copy loads.
TEST(TokenLibrary, TheFirstDirectoryHoldingTheLibraryWins) {
    constexpr const char* NAME = "libztck201-order.so";
    CTempDir temp;
    const auto first = temp.Path() / "first";
    const auto second = temp.Path() / "second";
    const auto empty = temp.Path() / "empty";
    for (const auto& dir : {first, second, empty}) std::filesystem::create_directory(dir);
    for (const auto& dir : {first, second}) {
        std::filesystem::copy_file(ZTCK201_LIBRARY_PATH, dir / NAME);
    }
    // Swapping the two directories shows that their order decides, not their names. The third case
    // shows that a directory without the file is passed over instead of ending the search.
    const struct {
        std::vector<std::string> dirs;
        std::filesystem::path expected;
    } cases[] = {
        {{first, second}, first / NAME},
        {{second, first}, second / NAME},
        {{empty, second}, second / NAME},
    };
    for (const auto& c : cases) {
        CTokenLibrary library;
        ASSERT_TRUE(library.Load(NAME, c.dirs)) << c.expected;
        Dl_info info{};
        // Both copies have identical contents, so the table alone cannot tell them apart. The
        // loader is asked which file the address of C_Initialize belongs to.
        ASSERT_NE(dladdr(reinterpret_cast<void*>(library.Table()->C_Initialize), &info), 0);
        EXPECT_EQ(std::filesystem::path(info.dli_fname), c.expected);
    }
}
