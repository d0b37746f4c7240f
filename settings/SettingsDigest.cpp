/*
 * Writes the settings that are not secret as compact JSON and hashes that text. The key names and
 * the nesting are part of what is hashed, so renaming or adding a key changes the digest of
 * unchanged settings.
 */
#include "SettingsDigest.h"

#include <nlohmann/json.hpp>

#include "Sha256Text.h"

std::string SettingsDigest(const CPersonalizeSettings& s) {
    // Keys sorted by the library, so that the text, and so the digest, is the same every time.
    const nlohmann::json values = {
        {"identityKey", {{"file", s.identityFileName}}},
        {"utilityKey", {{"include", s.includeUtilityKey}, {"file", s.utilityFileName}}},
        {"identityPin",
         {{"unblockCount", s.identityUnblockCount},
          {"minLength", s.identityMinPinLen},
          {"maxLength", s.identityMaxPinLen},
          {"badPinLimit", s.identityBadPinLimit}}},
        {"userPin",
         {{"allowUnblocking", s.allowUserUnblocking},
          {"unblockCount", s.userUnblockCount},
          {"minLength", s.userMinPinLen},
          {"maxLength", s.userMaxPinLen},
          {"badPinLimit", s.userBadPinLimit}}}};
    // With replace, a file name that is not valid UTF-8 still gives a digest; the library's
    // default would throw.
    const std::string text = values.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return Sha256Text(text.data(), text.size());
}
