#pragma once

#include "SettingsFile.h"

// Secrets named in a settings file: from the process environment, or asked for on the terminal
// with echo off (a line each from standard input when it is not a terminal).
class CTerminalSecrets : public CSecretSource {
public:
    std::optional<CSecretText> Variable(const std::string& name) override;
    bool Ask(const std::string& what, CSecretText& secret) override;
};
