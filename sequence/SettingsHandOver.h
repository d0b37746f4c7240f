#pragma once

#include "PersonalizeSettings.h"
#include "TokenKind.h"

class CTokenEngine;

// Gives the engine its own copies of what the pages hold for a token of this kind; the engine
// wipes them with its other PINs.
void HandSettingsTo(const CPersonalizeSettings& settings, TokenKind kind, CTokenEngine& engine);
