#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "BatchReport.h"
#include "ConsolePrompter.h"
#include "FunctionTable.h"
#include "PersonalizeSettings.h"
#include "SlotJobs.h"
#include "SlotSurvey.h"
#include "TokenEngine.h"
#include "TokenPinTable.h"

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// Which tokens a command works on.
struct TokenChoice {
    std::optional<CK_SLOT_ID> slotId;
    std::optional<std::string> serial;
    bool all = false;
};

// How a command runs, as its options ask.
struct HeadlessOptions {
    bool assumeYes = false;
    bool asJson = false;
    bool keepGoing = false;    // personalize: go on after a token refused the SO PIN
    bool proveLogin = false;   // check: log in as SO on the first chosen token
    std::string reportPath;    // personalize: the report to append to
    std::string skipDonePath;  // personalize: the report of the tokens done already
    unsigned jobs = 1;         // personalize: tokens at once, each in a process of its own
};

// What a command did with one token.
struct TokenOutcome {
    const SlotReport* token = nullptr;
    // ready, problems, refused, skipped, personalized, failed or "not tried"
    std::string result;
    std::vector<std::string> problems;
    std::string message;
    WrittenRecord written;
    bool soPinRefused = false;
};

// The tool's three commands on one loaded token library: results on out, messages on err.
class CHeadlessCommands {
public:
    CHeadlessCommands(const ZtFunctionTable* table, std::ostream& out, std::ostream& err,
                      HeadlessOptions options);
    CHeadlessCommands(const CHeadlessCommands&) = delete;
    CHeadlessCommands& operator=(const CHeadlessCommands&) = delete;

    int List(bool asJson);
    int Check(const std::string& settingsPath, const TokenChoice& choice);
    int Personalize(const std::string& settingsPath, const TokenChoice& choice);
    // One token of a --jobs batch, in a process of its own: the settings document on standard
    // input, the outcome as one JSON line on standard output with the messages takeLog gives.
    int RunSlot(CK_SLOT_ID slotId, const std::string& serial,
                const std::function<std::string()>& takeLog);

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
        std::string skipReason;
    };
    bool ChooseTokens(const TokenChoice& choice, std::vector<ChosenToken>& chosen);
    // The settings and the chosen tokens of check and personalize, or the exit code that stops
    // the command.
    std::optional<int> Prepare(const std::string& settingsPath, const TokenChoice& choice,
                               CPersonalizeSettings& settings, std::vector<ChosenToken>& tokens);
    // The settings for this token: its entry in the settings' table, the shared settings when
    // there is no table, or null when the table does not name it.
    const CPersonalizeSettings* SettingsOf(const SlotReport& token,
                                           const CPersonalizeSettings& shared) const;
    // The table's serials that no slot holds, a line each, unless one token was named.
    std::vector<std::string> MissingSerials(const TokenChoice& choice);
    // Every problem that keeps the dialog's button disabled for this token.
    std::vector<std::string> Problems(const SlotReport& token, const CPersonalizeSettings& settings,
                                      CKeyFiles& keys);
    // The token's outcome: personalized, or failed with the reason.
    TokenOutcome PersonalizeOne(const SlotReport& token, const CPersonalizeSettings& settings,
                                CKeyFiles& keys);
    // The first token's answer to an SO login with the settings' SO PIN, as a problem line, or
    // empty when it accepted it.
    std::string ProveSoPin(const SlotReport& token, const CPersonalizeSettings& settings);
    // Marks the tokens the --skip-done report shows done as skipped; false when it cannot be read.
    bool SkipDone(const std::string& settingsDigest, std::vector<ChosenToken>& tokens);
    // Stops the batch after a token refused the SO PIN, unless told to go on.
    void NoteRefusal(const TokenOutcome& outcome, std::string& stoppedBy);
    bool StartSlotProcess(CSlotJobs& running, std::size_t index, const SlotReport& token,
                          const CPersonalizeSettings& settings, std::string& problem);
    TokenOutcome SlotProcessOutcome(const SlotReport& token, const CSlotJobs::Finished& finished);
    // The result line or lines of one outcome, unless the command answers in JSON.
    void WriteLines(const TokenOutcome& outcome);
    // One report line for a token personalized or failed.
    bool Record(const TokenOutcome& outcome, const std::string& settingsDigest);

    const ZtFunctionTable* lib;
    std::ostream& out;
    std::ostream& err;
    HeadlessOptions options;
    CConsolePrompter prompter;
    CTokenEngine engine;
    CBatchReport reportFile;
    TokenPinTable tokenTable;
    std::vector<std::string> serialsInSlots;
};
