#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "ConsolePrompter.h"
#include "FunctionTable.h"
#include "PersonalizeSettings.h"
#include "SlotSurvey.h"
#include "TokenEngine.h"

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// Which tokens a command works on.
struct TokenChoice {
    std::optional<CK_SLOT_ID> slotId;
    std::optional<std::string> serial;
    bool all = false;
};

// The tool's three commands on one loaded token library: results on out, messages on err.
class CHeadlessCommands {
public:
    CHeadlessCommands(const ZtFunctionTable* table, std::ostream& out, std::ostream& err,
                      bool assumeYes);
    CHeadlessCommands(const CHeadlessCommands&) = delete;
    CHeadlessCommands& operator=(const CHeadlessCommands&) = delete;

    int List(bool asJson);
    int Check(const std::string& settingsPath, const TokenChoice& choice);
    int Personalize(const std::string& settingsPath, const TokenChoice& choice);

private:
    class CKeyFiles;
    class CTokenRun;

    bool Start();
    bool LoadSettings(const std::string& path, CPersonalizeSettings& settings);
    // The tokens chosen, in slot order, with the refused ones a batch passes over; false, with
    // the reason written, when there is none to work on.
    struct ChosenToken {
        SlotReport report;
        bool skipped = false;
    };
    bool ChooseTokens(const TokenChoice& choice, std::vector<ChosenToken>& chosen);
    bool Skipped(const ChosenToken& token);
    // The settings and the chosen tokens of check and personalize, or the exit code that stops
    // the command.
    std::optional<int> Prepare(const std::string& settingsPath, const TokenChoice& choice,
                               CPersonalizeSettings& settings, std::vector<ChosenToken>& tokens);
    // Every problem that keeps the dialog's button disabled for this token.
    std::vector<std::string> Problems(const SlotReport& token, const CPersonalizeSettings& settings,
                                      CKeyFiles& keys);
    // The failure's reason, or empty when the token was personalized.
    std::string PersonalizeOne(const SlotReport& token, const CPersonalizeSettings& settings,
                               CKeyFiles& keys);

    const ZtFunctionTable* lib;
    std::ostream& out;
    std::ostream& err;
    CConsolePrompter prompter;
    CTokenEngine engine;
};
