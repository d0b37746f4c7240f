/*
 * Gives each test a private state directory with tokens in it, and wraps the library's calls so
 * that tests can work with strings and handles. CTemporaryState points the environment at its
 * directory before the fixture loads and initialises the library, and every later call goes
 * through the function table obtained then. CSessionHolder and RunTool bring in further processes,
 * which inherit that environment and so see the same tokens.
 */
#include "SimTestSupport.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "DefaultTokens.h"
#include "FileBytes.h"
#include "StatePaths.h"
#include "TokenJson.h"

CTemporaryState::CTemporaryState() : root(directory.Path() / "state") {
    // Without a directory root would be the relative path "state", so this has to stop before
    // anything is written.
    if (directory.Path().empty()) throw std::runtime_error("no temporary directory");
    // Every place the library could look for its state lies inside this test's directory.
    ::setenv(CStatePaths::HOME_VARIABLE, root.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (directory.Path() / "xdg").c_str(), 1);
    ::setenv("HOME", (directory.Path() / "home").c_str(), 1);
    if (!WriteTestTokens(root)) throw std::runtime_error("cannot write the test tokens");
}

bool WriteTestTokens(const std::filesystem::path& root) {
    const CStatePaths paths(root);
    std::string error;
    const auto tokens = MakeDefaultTokens(true);
    if (!tokens || !MakePrivateDirectory(root, error) ||
        !MakePrivateDirectory(paths.TokensDir(), error)) {
        return false;
    }
    for (const auto& token : *tokens) {
        if (!WriteFileAtomically(paths.TokenFile(token.slotId), paths.TemporaryFile(token.slotId),
                                 TokenToText(token), error)) {
            return false;
        }
    }
    return true;
}

std::filesystem::path CTemporaryState::TokenFile(CK_SLOT_ID slotId) const {
    return CStatePaths(root).TokenFile(slotId);
}

std::string CTemporaryState::ReadTokenFile(CK_SLOT_ID slotId) const {
    const auto bytes = ReadBytes(TokenFile(slotId).string());
    return {bytes.begin(), bytes.end()};
}

std::vector<CK_SLOT_ID> SlotList(const ZtFunctionTable& lib) {
    // count goes in as the room in slots and comes back as the number of slots, to which the
    // vector is then cut.
    std::vector<CK_SLOT_ID> slots(20);
    CK_ULONG count = 20;
    EXPECT_EQ(lib.C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
    slots.resize(count);
    return slots;
}

// The state member is constructed before SetUp runs, so the variables are in place by the time the
// library is loaded.
void CSimLibraryTest::SetUp() {
    ASSERT_TRUE(library.Load(ZTCK201_LIBRARY_PATH, {}));
    lib = library.Table();
    ASSERT_EQ(lib->C_Initialize(nullptr), CKR_OK);
}

void CSimLibraryTest::TearDown() {
    // TearDown also runs after a failed SetUp, and lib is still null if the load failed.
    if (lib != nullptr) lib->C_Finalize(nullptr);
}

CK_SESSION_HANDLE CSimLibraryTest::Open(CK_SLOT_ID slotId, CK_FLAGS flags) {
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(lib->C_OpenSession(slotId, flags, nullptr, nullptr, &session), CKR_OK);
    return session;
}

CK_RV CSimLibraryTest::Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string& pin) {
    return lib->C_Login(session, user, Chars(pin), Length(pin));
}

CK_RV CSimLibraryTest::InitToken(CK_SLOT_ID slotId, const std::string& soPin,
                                 const std::string& label) {
    // C_InitToken reads exactly 32 characters with no terminator: "Personalized" has 12 and gets
    // 20 blanks. A label may have at most 32, since with 33 the subtraction wraps round and the
    // string constructor throws.
    const std::string padded = label + std::string(32 - label.size(), ' ');
    return lib->C_InitToken(slotId, Chars(soPin), Length(soPin), Chars(padded));
}

CK_SESSION_HANDLE CSimLibraryTest::Personalized(CK_SLOT_ID slotId, const std::string& userPin) {
    EXPECT_EQ(InitToken(slotId, FACTORY_SO_PIN, "Personalized"), CKR_OK);
    const CK_SESSION_HANDLE session = Open(slotId);
    EXPECT_EQ(Login(session, CKU_SO, FACTORY_SO_PIN), CKR_OK);
    CK_RV rv = lib->C_InitPIN(session, Chars(userPin), Length(userPin));
    // A token that already has a user PIN refuses C_InitPIN; the SO session then replaces the PIN
    // through C_SetPIN, giving no old one.
    if (rv == CKR_ZT_USER_PIN_ALREADY_INITIALIZED) {
        rv = lib->C_SetPIN(session, nullptr, 0, Chars(userPin), Length(userPin));
    }
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(lib->C_Logout(session), CKR_OK);
    return session;
}

CSessionHolder::CSessionHolder(const ZtFunctionTable& lib, CK_SLOT_ID slotId) {
    int answer[2];
    // On failure child stays -1 and openResult keeps its initial value, so Kill does nothing.
    if (::pipe(answer) != 0) return;
    child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        lib.C_Initialize(nullptr);  // a child initialises the library for itself
        CK_SESSION_HANDLE session = 0;
        const CK_RV rv = lib.C_OpenSession(slotId, 6, nullptr, nullptr, &session);
        // The child leaves with _exit so that it does not run the exit handlers it copied from the
        // test process.
        if (::write(answer[1], &rv, sizeof(rv)) != sizeof(rv)) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(answer[1]);
    // Waits for the child's answer. The parent has closed its own writing end, so a child that
    // dies early ends the read instead of blocking it for good.
    if (child > 0 && ::read(answer[0], &openResult, sizeof(openResult)) != sizeof(openResult)) {
        openResult = 0xFFFFFFFF;
    }
    ::close(answer[0]);
}

// Waits for the child to be gone before returning, so its session no longer exists in a running
// process. A second call, such as the destructor's, does nothing.
void CSessionHolder::Kill() {
    if (child <= 0) return;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    child = -1;
}

ToolResult RunTool(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> command = {ZTCK201_TOOL_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return RunProcess(command, input);
}
