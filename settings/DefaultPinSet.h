#pragma once

#include <string>

#include "PersonalizeSettings.h"

// The PIN texts the dialog starts with, as the build was given them.
struct DefaultPinSet {
    std::string identityPin;
    std::string soPin;  // both SO PIN fields
    UnblockPinTexts identityUnblockPins;
    std::string userPin;
    UnblockPinTexts userUnblockPins;
};

DefaultPinSet BuiltInDefaultPins();
