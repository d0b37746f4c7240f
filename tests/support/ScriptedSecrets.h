#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SettingsFile.h"

// Secrets named in a settings file, from a test's own variables and answers; what was asked is
// kept in order.
class CScriptedSecrets : public CSecretSource {
public:
    std::map<std::string, std::string> variables;
    std::vector<std::string> answers;
    std::vector<std::string> asked;

    std::optional<CSecretText> Variable(const std::string& name) override {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return CSecretText(found->second);
    }
    bool Ask(const std::string& what, CSecretText& secret) override {
        asked.push_back(what);
        if (answers.empty()) return false;
        secret = answers.front();
        answers.erase(answers.begin());
        return true;
    }
};
