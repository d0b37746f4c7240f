#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "PersonalizeSettings.h"

// The settings file's table of tokens by serial, each with its own PINs: the settings a token
// takes are the shared ones with the PINs its entry gives in their place.
inline constexpr std::size_t MAX_TABLE_TOKENS = 4096;
inline constexpr std::size_t MAX_TABLE_SERIAL_CHARS = 32;

struct TokenPinEntry {
    std::string serial;
    CPersonalizeSettings settings;
};

struct TokenPinTable {
    bool given = false;  // the file has a table, so a token it does not name is not taken
    std::vector<TokenPinEntry> entries;

    // The token's settings, or null when the table does not name it.
    const CPersonalizeSettings* Find(const std::string& serial) const {
        for (const TokenPinEntry& entry : entries) {
            if (entry.serial == serial) return &entry.settings;
        }
        return nullptr;
    }
};
