#include "TerminalSecrets.h"

#include <cstdlib>

#include "SecretEntry.h"

std::optional<std::string> CTerminalSecrets::Variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool CTerminalSecrets::Ask(const std::string& what, std::string& secret) {
    const std::string prompt = what + ": ";
    return ReadSecret(prompt.c_str(), secret);
}
