#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FunctionTable.h"
#include "TempDir.h"
#include "TokenKind.h"
#include "TokenLibrary.h"

// The default set's accepted tokens, one of each kind.
struct AcceptedDefaultToken {
    CK_SLOT_ID slot;
    TokenKind kind;
    const char* label;
};
inline constexpr AcceptedDefaultToken ACCEPTED_DEFAULT_TOKENS[] = {
    {1, 0x02, "Virtual Identity Token"},
    {2, 0x06, "Virtual Identity-Only Token"},
    {3, 0x01, "Virtual Unblocking Token"},
    {4, 0x11, "Virtual Token-Policy Token"},
};

// Writes the default set into the state folder root as a first use would, but with the cheap PIN
// cost of test tokens, so that the many logins of the tests stay quick.
bool WriteTestTokens(const std::filesystem::path& root);

// A state directory of its own for one test, holding the default set as test tokens. Every variable
// that could lead the library or the tool to the real home state points into it.
class CTemporaryState {
public:
    CTemporaryState();

    const std::filesystem::path& Root() const { return root; }
    std::filesystem::path TokenFile(CK_SLOT_ID slotId) const;
    std::string ReadTokenFile(CK_SLOT_ID slotId) const;

private:
    CTempDir directory;
    std::filesystem::path root;
};

// A PIN or label as the library takes it.
inline const CK_CHAR* Chars(const std::string& text) {
    return reinterpret_cast<const CK_CHAR*>(text.data());
}
inline CK_ULONG Length(const std::string& text) {
    return static_cast<CK_ULONG>(text.size());
}
inline std::span<const std::uint8_t> PinBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
template <typename T>
CK_ULONG Length(const std::vector<T>& items) {
    return static_cast<CK_ULONG>(items.size());
}

// The slot list, with room for twenty.
std::vector<CK_SLOT_ID> SlotList(const ZtFunctionTable& lib);

// The built libztck201.so, loaded the way the program loads it, on a fresh state directory.
class CSimLibraryTest : public ::testing::Test {
protected:
    static constexpr CK_FLAGS RW_SESSION = 6;  // serial, read-write

    void SetUp() override;
    void TearDown() override;

    CK_SESSION_HANDLE Open(CK_SLOT_ID slotId, CK_FLAGS flags = RW_SESSION);
    CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string& pin);
    CK_RV InitToken(CK_SLOT_ID slotId, const std::string& soPin, const std::string& label = "");
    // Initialises the token with the factory SO PIN and gives it userPin; the session it
    // answers is open with nobody logged in.
    CK_SESSION_HANDLE Personalized(CK_SLOT_ID slotId, const std::string& userPin);

    CTemporaryState state;
    CTokenLibrary library;
    const ZtFunctionTable* lib = nullptr;
};

// A child process that holds a session on a slot through the same library, as another program
// would, until it is killed.
class CSessionHolder {
public:
    CSessionHolder(const ZtFunctionTable& lib, CK_SLOT_ID slotId);
    ~CSessionHolder() { Kill(); }
    CSessionHolder(const CSessionHolder&) = delete;
    CSessionHolder& operator=(const CSessionHolder&) = delete;

    // The child's answer to C_OpenSession.
    CK_RV OpenResult() const { return openResult; }
    void Kill();

private:
    pid_t child = -1;
    CK_RV openResult = 0xFFFFFFFF;
};

using ToolResult = ProcessResult;

// Runs build/bin/ztck201-sim with args and input on its standard input.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& input = "");
