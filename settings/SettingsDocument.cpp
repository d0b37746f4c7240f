#include "SettingsDocument.h"

#include <nlohmann/json.hpp>

#include "SettingsFile.h"

namespace {

using json = nlohmann::json;

void WipeTexts(json& node) {
    if (node.is_string()) {
        WipeText(node.get_ref<std::string&>());
    } else if (node.is_structured()) {
        for (auto& child : node) WipeTexts(child);
    }
}

json PinList(const UnblockPinTexts& pins) {
    json list = json::array();
    for (const std::string& pin : pins) list.push_back(pin);
    return list;
}

}  // namespace

bool SettingsDocumentText(const CPersonalizeSettings& s, std::string& text) {
    json document = {
        {"format", SETTINGS_FORMAT},
        {"version", SETTINGS_VERSION},
        {"identityKey", {{"file", s.identityFileName}, {"password", s.identityFilePassword}}},
        {"utilityKey",
         {{"include", s.includeUtilityKey},
          {"file", s.utilityFileName},
          {"password", s.utilityFilePassword}}},
        {"identityPin",
         {{"pin", s.identityPin},
          {"soPin", s.identitySoPin},
          {"unblockCount", s.identityUnblockCount},
          {"unblockPins", PinList(s.identityUnblockPins)},
          {"minLength", s.identityMinPinLen},
          {"maxLength", s.identityMaxPinLen},
          {"badPinLimit", s.identityBadPinLimit}}},
        {"userPin",
         {{"allowUnblocking", s.allowUserUnblocking},
          {"pin", s.userPin},
          {"soPin", s.userSoPin},
          {"unblockCount", s.userUnblockCount},
          {"unblockPins", PinList(s.userUnblockPins)},
          {"minLength", s.userMinPinLen},
          {"maxLength", s.userMaxPinLen},
          {"badPinLimit", s.userBadPinLimit}}}};
    bool whole = true;
    try {
        text = document.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::type_error&) {
        whole = false;
    }
    WipeTexts(document);
    return whole;
}
