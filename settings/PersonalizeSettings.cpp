#include "PersonalizeSettings.h"

#include <openssl/crypto.h>

#include "DefaultPinSet.h"

void WipeText(std::string& secret) {
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

CPersonalizeSettings::~CPersonalizeSettings() {
    WipeSecrets();
}

CPersonalizeSettings& CPersonalizeSettings::operator=(const CPersonalizeSettings& other) {
    if (this != &other) {
        WipeSecrets();
        PersonalizeSettingsValues::operator=(other);
    }
    return *this;
}

CPersonalizeSettings& CPersonalizeSettings::operator=(CPersonalizeSettings&& other) noexcept {
    if (this != &other) {
        WipeSecrets();
        PersonalizeSettingsValues::operator=(std::move(other));
    }
    return *this;
}

void CPersonalizeSettings::WipeSecrets() {
    for (std::string* secret : {&identityFilePassword, &utilityFilePassword, &identityPin,
                                &identitySoPin, &userPin, &userSoPin}) {
        WipeText(*secret);
    }
    for (std::string& pin : identityUnblockPins) WipeText(pin);
    for (std::string& pin : userUnblockPins) WipeText(pin);
}

CPersonalizeSettings CPersonalizeSettings::WithDefaultPins() {
    const DefaultPinSet pins = BuiltInDefaultPins();
    CPersonalizeSettings settings;
    settings.identityPin = pins.identityPin;
    settings.identitySoPin = pins.soPin;
    settings.userSoPin = pins.soPin;
    settings.identityUnblockPins = pins.identityUnblockPins;
    settings.userPin = pins.userPin;
    settings.userUnblockPins = pins.userUnblockPins;
    return settings;
}
