#pragma once

#include <array>
#include <string>

#include "ResourceIds.h"

// The PIN texts the dialog starts with, as the build was given them.
struct DefaultPinSet {
    std::string identityPin;
    std::string soPin;  // both SO PIN fields
    std::array<std::string, UNBLOCK_PIN_COUNT> identityUnblockPins;
    std::string userPin;
    std::array<std::string, UNBLOCK_PIN_COUNT> userUnblockPins;
};

DefaultPinSet BuiltInDefaultPins();
