/*
 * Fetches secrets from the environment or through a prompt; an unset variable gives nullopt, while
 * one set to empty text still gives a secret.
 */
#include "TerminalSecrets.h"

#include <cstdlib>

#include "SecretEntry.h"

std::optional<CSecretText> CTerminalSecrets::Variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return CSecretText(value);
}

bool CTerminalSecrets::Ask(const std::string& what, CSecretText& secret) {
    const std::string prompt = what + ": ";
    return ReadSecret(prompt.c_str(), secret);
}
