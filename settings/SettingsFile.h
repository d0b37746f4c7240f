#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "PersonalizeSettings.h"
#include "TokenPinTable.h"

// The settings file: a versioned JSON document holding what the five pages hold. Whatever it
// leaves out keeps the value of a fresh dialog.
inline constexpr const char* SETTINGS_FORMAT = "mintrova-settings";
inline constexpr int SETTINGS_VERSION = 1;
inline constexpr std::size_t MAX_SETTINGS_FILE_SIZE = std::size_t{1024} * 1024;

// Where a secret named in the file comes from: an environment variable, or the operator.
class CSecretSource {
public:
    virtual ~CSecretSource() = default;
    virtual std::optional<CSecretText> Variable(const std::string& name) = 0;
    // False when there is nobody to ask.
    virtual bool Ask(const std::string& what, CSecretText& secret) = 0;
};

struct SettingsFileFacts {
    bool holdsSecrets = false;      // a PIN or password written in the file itself
    bool readableByOthers = false;  // by the file's group or by anyone
};

// Settings from the document text; relative key file names are taken from baseFolder. Its
// "tokens" table is read into table; without one, a table is an unknown setting.
bool SettingsFromText(std::string_view text, const std::string& baseFolder,
                      CPersonalizeSettings& settings, CSecretSource& secrets,
                      SettingsFileFacts& facts, std::string& error, TokenPinTable* table = nullptr);

// Settings from a regular file of at most MAX_SETTINGS_FILE_SIZE; key file names are taken from
// the file's folder.
bool LoadSettingsFile(const std::string& path, CPersonalizeSettings& settings,
                      CSecretSource& secrets, SettingsFileFacts& facts, std::string& error,
                      TokenPinTable* table = nullptr);
