/*
 * Makes settings whose PINs come from the built-in set and whose other values stay at their
 * initialisers; the one default SO PIN fills both pages' fields.
 */
#include "PersonalizeSettings.h"

#include "DefaultPinSet.h"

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
