// Reading a settings file must leave no copy of a secret in memory it gives back to the heap.
// This program's own operator delete looks into every block freed while a secret is watched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "SettingsFile.h"
#include "TempDir.h"

namespace {

std::atomic<bool> watching{false};
std::string_view watched;
std::atomic<int> freedHoldingSecret{0};

// Only the bytes handed out are looked at: the rest of a reused block may hold what was freed
// before the watch began.
void LookIntoFreedBlock(void* block, std::size_t size) {
    if (!watching || block == nullptr || watched.empty()) return;
    if (memmem(block, size, watched.data(), watched.size()) != nullptr) ++freedHoldingSecret;
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void* block) noexcept {
    if (block != nullptr) LookIntoFreedBlock(block, malloc_usable_size(block));
    std::free(block);
}
void operator delete[](void* block) noexcept {
    ::operator delete(block);
}
void operator delete(void* block, std::size_t size) noexcept {
    LookIntoFreedBlock(block, size);
    std::free(block);
}
void operator delete[](void* block, std::size_t size) noexcept {
    ::operator delete(block, size);
}

namespace {

class CNoSecrets : public CSecretSource {
public:
    std::optional<CSecretText> Variable(const std::string&) override { return std::nullopt; }
    bool Ask(const std::string&, CSecretText&) override { return false; }
};

// The number of freed blocks that held secret while the file was read and its settings released.
int FreedCopiesOf(std::string_view secret, const std::string& document, bool readable) {
    CTempDir folder;
    const std::string path = (folder.Path() / "settings.json").string();
    // Written without a stream, whose freed buffer would hold the document.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::write(file, document.data(), document.size()),
              static_cast<ssize_t>(document.size()));
    ::close(file);
    CNoSecrets secrets;
    SettingsFileFacts facts;
    std::string error;
    freedHoldingSecret = 0;
    watched = secret;
    watching = true;
    {
        CPersonalizeSettings settings;
        const bool read = LoadSettingsFile(path, settings, secrets, facts, error);
        watching = false;
        EXPECT_EQ(read, readable) << error;
        watching = true;
    }
    watching = false;
    return freedHoldingSecret;
}

// A short PIN lives inside its string object, a long password in a buffer of its own; both are
// read at the start, the middle and the end of the document.
TEST(FreedMemoryTest, ReadingSettingsLeavesNoSecretInFreedMemory) {
    const std::string head = R"({"format": "mintrova-settings", "version": 1, )";
    const struct {
        const char* name;
        std::string_view secret;
        std::string document;
        bool readable = true;
    } cases[] = {
        {"short PIN last", "Qz7Pin41", head + R"("userPin": {"pin": "Qz7Pin41"}})"},
        {"long PIN first", "Qz7LongUserPin123456",
         R"({"userPin": {"pin": "Qz7LongUserPin123456"}, "format": "mintrova-settings",
             "version": 1, "identityPin": {"minLength": 6, "maxLength": 20}})"},
        {"password between", "Qz7UserPinNextToAPassword",
         head + R"("userPin": {"pin": "Qz7UserPinNe"},
                   "identityKey": {"password": "Qz7UserPinNextToAPassword"},
                   "utilityKey": {"include": false}})"},
        {"refused after it was read", "Qz7RefusedPin9",
         head + R"("userPin": {"pin": "Qz7RefusedPin9", "minLength": 3}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A part is enough to give a secret away.
        EXPECT_EQ(FreedCopiesOf(c.secret.substr(0, 8), c.document, c.readable), 0);
    }
}

}  // namespace
