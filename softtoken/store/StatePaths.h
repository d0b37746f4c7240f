#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Cryptoki.h"

// Where the virtual tokens live: one JSON file and one lock file per slot.
class CStatePaths {
public:
    static constexpr const char* HOME_VARIABLE = "ZTCK201_SIM_HOME";

    // $ZTCK201_SIM_HOME, else $XDG_STATE_HOME/ztck201-sim, else ~/.local/state/ztck201-sim.
    // Empty when not even a home directory is known; refused when $ZTCK201_SIM_HOME is relative.
    static CStatePaths FromEnvironment();

    explicit CStatePaths(std::filesystem::path stateRoot) : root(std::move(stateRoot)) {}

    const std::filesystem::path& Root() const { return root; }
    // Why these paths cannot be used, or empty.
    const std::string& Problem() const { return problem; }
    std::filesystem::path TokensDir() const { return root / "tokens"; }
    std::filesystem::path LocksDir() const { return root / "locks"; }
    std::filesystem::path TokenFile(CK_SLOT_ID slotId) const;
    std::filesystem::path TemporaryFile(CK_SLOT_ID slotId) const;
    std::filesystem::path LockFile(CK_SLOT_ID slotId) const;
    // The same names inside their folders.
    static std::string TokenFileName(CK_SLOT_ID slotId);
    static std::string TemporaryFileName(CK_SLOT_ID slotId);
    static std::string LockFileName(CK_SLOT_ID slotId);

    // The slot of a token file name ("slot-7.json"), or nothing for any other name.
    static std::optional<CK_SLOT_ID> SlotOfFileName(std::string_view name);

private:
    std::filesystem::path root;
    std::string problem;
};
