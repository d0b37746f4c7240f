#pragma once

#include <string>

#include "PersonalizeSettings.h"

// A SHA-256 in hex of every setting that is not a secret: the key files' names, the switches,
// counts, lengths and limits. Two runs with the same digest wrote tokens alike but for their
// PINs and passwords, which the digest leaves out so that a report holding it gives none away.
std::string SettingsDigest(const CPersonalizeSettings& settings);
