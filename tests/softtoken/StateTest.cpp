/*
 * Checks what the library keeps on disk: the token files it creates, how it answers when they are
 * damaged, cut short or full, and how processes share a token. The tests write directly into the
 * temporary state directory, or kill a child process, and then see what the library, the token
 * store or the tool makes of the result. Many begin with SlotList because the first use creates
 * the default files, which must exist before a test can read or spoil them. The last test covers
 * how the state directory is chosen from the environment.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "DefaultTokens.h"
#include "SimTestSupport.h"
#include "TokenJson.h"
#include "TokenStore.h"

namespace {

using StateTest = CSimLibraryTest;
using LockTest = CSimLibraryTest;

mode_t Mode(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask drops the file type bits, leaving only the permissions to compare.
    return info.st_mode & 0777;
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    // The stream is a temporary, so it is flushed and closed before the function returns and the
    // library sees the whole content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

TEST_F(StateTest, FirstUseCreatesTheDefaultSetPrivately) {
    EXPECT_EQ(SlotList(*lib), (std::vector<CK_SLOT_ID>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Mode(state.Root()), 0700u);
    EXPECT_EQ(Mode(state.TokenFile(1).parent_path()), 0700u);
    for (CK_SLOT_ID slot = 1; slot <= 5; ++slot) {
        EXPECT_EQ(Mode(state.TokenFile(slot)), 0600u);
        // The factory SO PIN must not appear in clear text in the file.
        EXPECT_EQ(state.ReadTokenFile(slot).find(FACTORY_SO_PIN), std::string::npos);
    }
}

TEST_F(StateTest, SlotListAnswersItsSizeAndRefusesTooLittleRoom) {
    CK_ULONG count = 0;
    ASSERT_EQ(lib->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 5u);
    std::vector<CK_SLOT_ID> slots(2);
    count = 2;
    EXPECT_EQ(lib->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_BUFFER_TOO_SMALL);
    // Even when the call fails, count is set to the number needed, 5, so a caller can allocate and
    // try again.
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(lib->C_GetSlotList(CK_TRUE, slots.data(), nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(StateTest, WhatOneRunWroteIsThereForTheNext) {
    lib->C_CloseSession(Personalized(1, "Toolpin4"));
    // Finalizing and initializing again stands for a new run, so the PIN has to come from the
    // token file.
    ASSERT_EQ(lib->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(lib->C_Initialize(nullptr), CKR_OK);
    const CK_SESSION_HANDLE session = Open(1);
    EXPECT_EQ(Login(session, CKU_USER, "Toolpin4"), CKR_OK);
    EXPECT_EQ(state.ReadTokenFile(1).find("Toolpin4"), std::string::npos);
}

TEST_F(StateTest, ADamagedTokenGivesDeviceErrorsAndIsNeverReplaced) {
    ASSERT_EQ(SlotList(*lib).size(), 5u);
    const std::string good = state.ReadTokenFile(2);
    std::string wrongSlot = good;
    // The nine characters replaced are the quoted name, colon, blank and digit. The file stays
    // valid JSON but names a slot other than the one it is stored under.
    wrongSlot.replace(wrongSlot.find("\"slot\": 2"), 9, "\"slot\": 7");
    std::string badHex = good;
    // The search text is nine characters long, so adding 9 lands on the first digit of the salt,
    // and two digits become letters that are not hexadecimal.
    badHex.replace(badHex.find("\"salt\": \"") + 9, 2, "ZZ");
    const std::string damaged[] = {"",        "not json", good.substr(0, good.size() / 2),
                                   wrongSlot, badHex,     "{\"format\": 1}"};
    for (const auto& content : damaged) {
        WriteFile(state.TokenFile(2), content);
        CK_SLOT_INFO slotInfo{};
        CK_TOKEN_INFO tokenInfo{};
        ZtStatusRecord status{};
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(lib->C_GetSlotInfo(2, &slotInfo), CKR_DEVICE_ERROR);
        EXPECT_EQ(lib->C_GetTokenInfo(2, &tokenInfo), CKR_DEVICE_ERROR);
        // This call answers 0 for the damaged token, unlike the Cryptoki calls around it, which
        // return an error code.
        EXPECT_EQ(lib->Z_GetZtStatus2_0(2, &status), 0u);
        EXPECT_EQ(lib->C_OpenSession(2, RW_SESSION, nullptr, nullptr, &session), CKR_DEVICE_ERROR);
        EXPECT_EQ(InitToken(2, FACTORY_SO_PIN), CKR_DEVICE_ERROR);
        // The file must be byte for byte what was written, even after InitToken was given the
        // right PIN: a damaged token is not repaired by overwriting it.
        EXPECT_EQ(state.ReadTokenFile(2), content);
        // The damaged token is still listed and the others still work.
        EXPECT_EQ(SlotList(*lib).size(), 5u);
        EXPECT_EQ(lib->C_GetSlotInfo(1, &slotInfo), CKR_OK);
    }
    // Putting the good content back is enough to revive the slot, so the library must not remember
    // the earlier failure.
    WriteFile(state.TokenFile(2), good);
    CK_SLOT_INFO slotInfo{};
    EXPECT_EQ(lib->C_GetSlotInfo(2, &slotInfo), CKR_OK);
}

TEST_F(StateTest, AnUnreadableStateGivesDeviceErrors) {
    ASSERT_EQ(SlotList(*lib).size(), 5u);
    std::filesystem::remove_all(state.TokenFile(1).parent_path());
    // A plain file in place of the directory makes every path below it fail to open, even for
    // root, which permission bits would not stop.
    WriteFile(state.TokenFile(1).parent_path(), "a file where the tokens should be");
    CK_ULONG count = 0;
    EXPECT_EQ(lib->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_DEVICE_ERROR);
    CK_SLOT_INFO info{};
    EXPECT_EQ(lib->C_GetSlotInfo(1, &info), CKR_DEVICE_ERROR);
}

TEST_F(StateTest, ASaveThatNeverFinishedLeavesNoTrace) {
    ASSERT_EQ(SlotList(*lib).size(), 5u);
    const auto temporary = CStatePaths(state.Root()).TemporaryFile(1);
    // Half a JSON document under the temporary name is what an interrupted save leaves. Listing
    // must ignore it, and the next save must get past it and leave no such file behind.
    WriteFile(temporary, "{\"format\": 1, \"slot\": 1, \"descr");
    EXPECT_EQ(SlotList(*lib).size(), 5u);
    lib->C_CloseSession(Personalized(1, "Toolpin4"));
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_EQ(Login(Open(1), CKU_USER, "Toolpin4"), CKR_OK);
}

// A public data object on the token holding value.
std::array<CK_ATTRIBUTE, 3> DataObject(std::vector<CK_BYTE>& value) {
    // The returned attributes point at these two, so they are static. The value is taken by
    // reference for the same reason: the caller's buffer has to outlive the attributes.
    static CK_OBJECT_CLASS dataClass = CKO_DATA;
    static CK_BBOOL onToken = CK_TRUE;
    return {{{CKA_CLASS, &dataClass, sizeof(dataClass)},
             {CKA_TOKEN, &onToken, 1},
             {CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())}}};
}

TEST_F(StateTest, AKillDuringSavesLeavesTheOldStateReadable) {
    // The files must exist before the fork, since file_size below throws for a missing file.
    ASSERT_EQ(SlotList(*lib).size(), 5u);
    const pid_t child = ::fork();
    if (child == 0) {
        // Ever larger saves, until killed (or until the state reaches its size limit).
        CK_SESSION_HANDLE session = 0;
        // The child initializes the library for itself. On failure it leaves through _exit, which
        // skips the exit handlers and buffers inherited from the test process.
        if (lib->C_Initialize(nullptr) != CKR_OK ||
            lib->C_OpenSession(1, RW_SESSION, nullptr, nullptr, &session) != CKR_OK) {
            ::_exit(1);
        }
        std::vector<CK_BYTE> value(std::size_t{16} * 1024, 0x5A);
        const auto attributes = DataObject(value);
        CK_OBJECT_HANDLE handle = 0;
        for (;;) lib->C_CreateObject(session, attributes.data(), 3, &handle);
    }
    ASSERT_GT(child, 0);
    const auto file = state.TokenFile(1);
    // Waits until the file reaches 512 KiB, or for at most 400 * 10 ms = 4 seconds, so that a
    // stuck child cannot hang the test.
    for (int wait = 0; wait < 400 && std::filesystem::file_size(file) < std::uintmax_t{512} * 1024;
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A short extra delay lets the child go on saving, so the kill can fall in the middle of a
    // write.
    std::this_thread::sleep_for(std::chrono::milliseconds(7));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // waitpid has returned, so the child is gone and its lock with it. A fresh store reads the
    // file from disk, without anything the library may hold in memory.
    CTokenStore store(CStatePaths(state.Root()));
    const VirtualToken* token = nullptr;
    ASSERT_EQ(store.Load(1, token), StoreStatus::Ok) << store.LastError();
    // A loose bound: eight objects in 512 KiB would allow each 64 KiB in the file, four times its
    // 16 KiB value.
    EXPECT_GE(token->objects.size(), 8u);
    lib->C_CloseSession(Personalized(1, "Toolpin4"));
}

// A change that would outgrow the state file is refused as a full token's, and the token keeps
// what it held, readable by every process.
TEST_F(StateTest, AFullTokenAnswersDeviceMemoryAndStaysReadable) {
    const CK_SESSION_HANDLE session = Open(1);
    std::vector<CK_BYTE> value(std::size_t{64} * 1024, 0x5A);
    const auto attributes = DataObject(value);
    CK_OBJECT_HANDLE handle = 0;
    CK_RV rv = CKR_OK;
    std::size_t stored = 0;
    // The cap of 40 only ends the loop if no limit is ever met; rv is then still CKR_OK and the
    // next check fails.
    while (stored < 40 &&
           (rv = lib->C_CreateObject(session, attributes.data(), 3, &handle)) == CKR_OK) {
        ++stored;
    }
    EXPECT_EQ(rv, CKR_DEVICE_MEMORY);
    EXPECT_GT(stored, 0u);
    EXPECT_LE(std::filesystem::file_size(state.TokenFile(1)), MAX_STATE_FILE_SIZE);
    lib->C_CloseSession(session);

    const auto shown = RunTool({"show", "1", "--json"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // The tool, a separate process, must see exactly the objects that were accepted, so the
    // refused one left nothing in the file.
    EXPECT_EQ(nlohmann::json::parse(shown.out)["objects"].size(), stored);
    ASSERT_EQ(lib->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(lib->C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(lib->C_GetTokenInfo(1, &info), CKR_OK);
}

TEST_F(LockTest, ASessionInAnotherProcessHoldsTheTokenUntilThatProcessEnds) {
    CSessionHolder holder(*lib, 1);
    ASSERT_EQ(holder.OpenResult(), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(lib->C_OpenSession(1, RW_SESSION, nullptr, nullptr, &session), CKR_SESSION_EXISTS);
    EXPECT_EQ(InitToken(1, FACTORY_SO_PIN), CKR_SESSION_EXISTS);
    CK_TOKEN_INFO info{};
    // Reading token information does not need the lock, and slot 2 opens below because the lock
    // belongs to one token.
    EXPECT_EQ(lib->C_GetTokenInfo(1, &info), CKR_OK);
    EXPECT_EQ(lib->C_OpenSession(2, RW_SESSION, nullptr, nullptr, &session), CKR_OK);

    holder.Kill();  // the kernel drops the lock with the process
    EXPECT_EQ(lib->C_OpenSession(1, RW_SESSION, nullptr, nullptr, &session), CKR_OK);
}

TEST(StatePaths, TheVariablesDecideInTheirOrder) {
    CTemporaryState state;
    EXPECT_EQ(CStatePaths::FromEnvironment().Root(), state.Root());
    // Copied into a string, because the pointer from getenv may not survive later changes to the
    // environment.
    const std::string home = ::getenv("HOME");
    ::unsetenv(CStatePaths::HOME_VARIABLE);
    // With the library's own variable gone, XDG_STATE_HOME is next, and the program's directory
    // name is appended to it.
    EXPECT_EQ(CStatePaths::FromEnvironment().Root(),
              std::filesystem::path(::getenv("XDG_STATE_HOME")) / "ztck201-sim");
    ::setenv("XDG_STATE_HOME", "relative/is/ignored", 1);
    // A relative XDG_STATE_HOME counts as unset, so the path falls back to the home directory.
    EXPECT_EQ(CStatePaths::FromEnvironment().Root(),
              std::filesystem::path(home) / ".local" / "state" / "ztck201-sim");
    ::setenv(CStatePaths::HOME_VARIABLE, state.Root().c_str(), 1);
}

}  // namespace
