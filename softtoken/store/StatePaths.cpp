#include "StatePaths.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

namespace {

constexpr std::string_view TOKEN_PREFIX = "slot-";
constexpr std::string_view TOKEN_SUFFIX = ".json";

// Unset and empty count alike; the directory conventions say so for the XDG variables.
std::optional<std::filesystem::path> Variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> HomeDirectory() {
    if (auto home = Variable("HOME")) return home;
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr) return std::nullopt;
    return std::filesystem::path(entry->pw_dir);
}

std::string SlotName(CK_SLOT_ID slotId) {
    return std::string(TOKEN_PREFIX) + std::to_string(slotId);
}

}  // namespace

CStatePaths CStatePaths::FromEnvironment() {
    if (auto home = Variable(HOME_VARIABLE)) {
        CStatePaths paths(*home);
        // Relative to whatever folder a program happens to start in, the tokens would change
        // with it.
        if (home->is_relative()) {
            paths.problem = std::string(HOME_VARIABLE) + " must be an absolute path, not \"" +
                            home->string() + "\"";
        }
        return paths;
    }
    // Relative XDG paths are invalid by the convention and are ignored.
    if (auto state = Variable("XDG_STATE_HOME"); state && state->is_absolute()) {
        return CStatePaths(*state / "ztck201-sim");
    }
    if (auto home = HomeDirectory()) return CStatePaths(*home / ".local" / "state" / "ztck201-sim");
    return CStatePaths(std::filesystem::path());
}

std::string CStatePaths::TokenFileName(CK_SLOT_ID slotId) {
    return SlotName(slotId) + std::string(TOKEN_SUFFIX);
}

std::string CStatePaths::TemporaryFileName(CK_SLOT_ID slotId) {
    // A leading dot keeps a save that never finished out of the slot list. Appended piece by
    // piece: g++ 12 at -O3 takes a prepended "." for an overlapping copy (-Wrestrict).
    std::string name = ".";
    name += SlotName(slotId);
    name += TOKEN_SUFFIX;
    name += ".tmp";
    return name;
}

std::string CStatePaths::LockFileName(CK_SLOT_ID slotId) {
    return SlotName(slotId) + ".lock";
}

std::filesystem::path CStatePaths::TokenFile(CK_SLOT_ID slotId) const {
    return TokensDir() / TokenFileName(slotId);
}

std::filesystem::path CStatePaths::TemporaryFile(CK_SLOT_ID slotId) const {
    return TokensDir() / TemporaryFileName(slotId);
}

std::filesystem::path CStatePaths::LockFile(CK_SLOT_ID slotId) const {
    return LocksDir() / LockFileName(slotId);
}

std::optional<CK_SLOT_ID> CStatePaths::SlotOfFileName(std::string_view name) {
    if (!name.starts_with(TOKEN_PREFIX) || !name.ends_with(TOKEN_SUFFIX)) return std::nullopt;
    const std::string_view digits =
        name.substr(TOKEN_PREFIX.size(), name.size() - TOKEN_PREFIX.size() - TOKEN_SUFFIX.size());
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    CK_SLOT_ID slotId = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), slotId);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return slotId;
}
