#pragma once

#include "PersonalizeSettings.h"
#include "SecretText.h"

// The settings as a settings document that gives every value, secrets in the clear, for a pipe
// to a process of the program's own: never to be written to a file.
// False when a text is not UTF-8, which a document cannot carry unchanged.
bool SettingsDocumentText(const CPersonalizeSettings& settings, CSecretText& text);
