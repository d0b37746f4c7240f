#pragma once

#include "PersonalizeSettings.h"

// The PIN texts the dialog starts with, as the build was given them.
struct DefaultPinSet {
    CSecretText identityPin;
    CSecretText soPin;  // both SO PIN fields
    UnblockPinTexts identityUnblockPins;
    CSecretText userPin;
    UnblockPinTexts userUnblockPins;
};

DefaultPinSet BuiltInDefaultPins();
