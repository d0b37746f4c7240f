#include <gtest/gtest.h>

#include "tests/support/ScriptedPrompter.h"
#include "token/TokenEngine.h"
#include "token/TokenLibrary.h"

TEST(TokenLibrary, MissingLibraryLeavesNoTableAndInitializeFailsQuietly) {
    CTokenLibrary library;
    EXPECT_FALSE(library.Load("libztck201-not-here.so", {"/nonexistent"}));
    EXPECT_EQ(library.Table(), nullptr);

    CScriptedPrompter prompter;
    CTokenEngine engine(library.Table(), prompter);
    EXPECT_FALSE(engine.Initialize());
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST(TokenLibrary, LibraryWithoutEveryCallIsRefused) {
    CTokenLibrary library;
    EXPECT_FALSE(library.Load(PARTIAL_LIBRARY_PATH, {}));
    EXPECT_EQ(library.Table(), nullptr);
}

TEST(TokenLibrary, IncompleteTableMakesInitializeFail) {
    ZtFunctionTable table;
    table.C_Initialize = [](void*) -> CK_RV { return CKR_OK; };
    CScriptedPrompter prompter;
    CTokenEngine engine(&table, prompter);
    EXPECT_FALSE(engine.Initialize());
    EXPECT_FALSE(engine.IsLibraryInitialized());
}

TEST(TokenLibrary, SearchDirectoriesPointBesideTheExecutable) {
    const auto dirs = CTokenLibrary::DefaultSearchDirectories();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_TRUE(dirs[0].ends_with("/lib")) << dirs[0];
}
