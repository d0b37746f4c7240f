/*
 * Writes the settings as JSON under the key names that CReader in SettingsFile.cpp accepts, so the
 * two must change together. The document and its dumped text use the cleansing allocator, and the
 * result goes into a CSecretText, so the secrets are not left in ordinary strings on the way.
 */
#include "SettingsDocument.h"

#include "CleansedJson.h"
#include "SettingsFile.h"

namespace {

using json = CleansedJson;

CleansedText Text(std::string_view text) {
    return {text.data(), text.size()};
}
CleansedText Text(const CSecretText& secret) {
    return Text(secret.View());
}

// Lists the six rows whatever the unblocking count is, so each PIN keeps its row when read back.
json PinList(const UnblockPinTexts& pins) {
    json list = json::array();
    for (const CSecretText& pin : pins) list.push_back(Text(pin));
    return list;
}

}  // namespace

bool SettingsDocumentText(const CPersonalizeSettings& s, CSecretText& text) {
    // The library makes a braced list an object when its elements are all pairs that begin with a
    // text.
    json document = {
        {"format", SETTINGS_FORMAT},
        {"version", SETTINGS_VERSION},
        {"identityKey",
         {{"file", Text(s.identityFileName)}, {"password", Text(s.identityFilePassword)}}},
        {"utilityKey",
         {{"include", s.includeUtilityKey},
          {"file", Text(s.utilityFileName)},
          {"password", Text(s.utilityFilePassword)}}},
        {"identityPin",
         {{"pin", Text(s.identityPin)},
          {"soPin", Text(s.identitySoPin)},
          {"unblockCount", s.identityUnblockCount},
          {"unblockPins", PinList(s.identityUnblockPins)},
          {"minLength", s.identityMinPinLen},
          {"maxLength", s.identityMaxPinLen},
          {"badPinLimit", s.identityBadPinLimit}}},
        {"userPin",
         {{"allowUnblocking", s.allowUserUnblocking},
          {"pin", Text(s.userPin)},
          {"soPin", Text(s.userSoPin)},
          {"unblockCount", s.userUnblockCount},
          {"unblockPins", PinList(s.userUnblockPins)},
          {"minLength", s.userMinPinLen},
          {"maxLength", s.userMaxPinLen},
          {"badPinLimit", s.userBadPinLimit}}}};
    try {
        // With strict, dump throws a type_error on invalid UTF-8, before the caller's text has
        // been assigned.
        const CleansedText dumped = document.dump(-1, ' ', false, json::error_handler_t::strict);
        text.Assign({dumped.data(), dumped.size()});
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}
