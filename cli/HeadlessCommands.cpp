/*
 * Runs the tool's commands without a dialog: listing the slots, checking settings against tokens,
 * and personalizing a batch. Check and Personalize both go through Prepare, which loads the
 * settings and the token table before the tokens are surveyed and chosen. Each chosen token ends
 * as a TokenOutcome, which feeds the text lines, the JSON and the report. With one job the tokens
 * run in this process through PersonalizeOne; with more, each gets a process of its own, served by
 * RunSlot, and the outcomes are still written in the order of the survey.
 */
#include "HeadlessCommands.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <ostream>

#include "CleansedJson.h"
#include "DoneTokens.h"
#include "OutcomeJson.h"
#include "P12Credential.h"
#include "PersonalizeSequence.h"
#include "QuotedText.h"
#include "SettingsDigest.h"
#include "SettingsDocument.h"
#include "SettingsFile.h"
#include "SettingsHandOver.h"
#include "SettingsRules.h"
#include "TerminalSecrets.h"

namespace {

constexpr const char* MESSAGE_NO_CRYPTOKI = "Unable to initialize cryptoki";
constexpr const char* NOT_IN_TABLE = "not in the settings' token table";

std::string SlotName(const SlotReport& token) {
    std::string name = "slot " + std::to_string(token.slotId);
    if (!token.serial.empty()) name += " (serial " + token.serial + ")";
    return name;
}

// The first line of a message, for a result line.
std::string FirstLine(const std::string& message) {
    // Without a newline, find gives npos and substr keeps the whole message.
    return message.substr(0, message.find('\n'));
}

// A token-policy token's own PIN rules replace both PIN pages' bounds, as in the dialog.
CPersonalizeSettings SettingsFor(const SlotReport& token, const CPersonalizeSettings& settings) {
    // The bounds are changed on a copy, because the same settings serve other tokens whose rules
    // may differ.
    CPersonalizeSettings forToken = settings;
    if (token.kind & TOKEN_KIND_TOKEN_POLICY) {
        ApplyTokenPolicy(forToken, token.spif.MinPinLen(), token.ztis.MaxPinLen(),
                         token.spif.BadPinLimit());
    }
    return forToken;
}

// A per-slot process takes every secret from the document its parent gives it, none from
// elsewhere.
class CNoSecrets : public CSecretSource {
public:
    std::optional<CSecretText> Variable(const std::string&) override { return std::nullopt; }
    bool Ask(const std::string&, CSecretText&) override { return false; }
};

// The settings document on standard input, read whole with read(2) so no stdio buffer keeps it.
bool SettingsFromStandardInput(CPersonalizeSettings& settings, std::string& problem) {
    // Reserved whole, so no reallocation leaves a copy behind; wiped when released.
    CleansedText text;
    text.reserve(MAX_SETTINGS_FILE_SIZE + 1);
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        // The size is tested before the append, so the text never outgrows its reserve and is
        // never moved. End of input (got is 0) leaves problem empty; a read error or a chunk that
        // would pass the limit sets it, and what was read so far is then not used.
        if (got <= 0 || text.size() + static_cast<std::size_t>(got) > MAX_SETTINGS_FILE_SIZE) {
            if (got != 0) problem = "the settings on standard input cannot be read";
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    // The chunk still holds bytes of the document, PINs included, so it is wiped on the loop's
    // single way out. A return from inside the loop would skip this.
    OPENSSL_cleanse(chunk, sizeof(chunk));
    CNoSecrets none;
    SettingsFileFacts facts;
    // An empty problem is what tells a complete read from a failed one, so the caller must pass it
    // in empty.
    const bool read = problem.empty() && SettingsFromText({text.data(), text.size()}, "/", settings,
                                                          none, facts, problem);
    return read;
}

// The page whose SO PIN a token of this kind is initialised with.
SettingsPage SoPinPage(TokenKind kind) {
    return IdentitySoPinApplies(kind) ? SettingsPage::IdentityPin : SettingsPage::UserPin;
}

// Why a batch stops after this token: the next tries of a wrong SO PIN would count against the
// next tokens' own.
std::string SoPinRefusal(const SlotReport& token) {
    return SlotName(token) + " refused the " + FieldLabel(SettingsField::UserSoPin) + " of the " +
           PageName(SoPinPage(token.kind)) +
           " page; the batch stops, as each token counts a wrong SO PIN against its own; give "
           "--keep-going to try it on the others";
}

}  // namespace

// The two key files, each loaded at most once for all the tokens of a command.
class CHeadlessCommands::CKeyFiles {
public:
    explicit CKeyFiles(CConsolePrompter& messages)
        : prompter(messages), none(messages), identity(messages), utility(messages) {}

    // The unpack problem of one key page, or empty when the file is loaded.
    std::string IdentityProblem(const CPersonalizeSettings& settings) {
        return Load(identityState, identity, "Identity Key", settings.identityFileName,
                    settings.identityFilePassword);
    }
    std::string UtilityProblem(const CPersonalizeSettings& settings) {
        return Load(utilityState, utility, "Utility Key", settings.utilityFileName,
                    settings.utilityFilePassword);
    }

    // What a token of this kind receives: nothing unless it takes keys, as the dialog hands the
    // engine credentials it has loaded only for such a token.
    const CP12Credential& IdentityFor(TokenKind kind) const {
        return (kind & TOKEN_KIND_IDENTITY) ? identity : none;
    }
    const CP12Credential& UtilityFor(TokenKind kind, bool included) const {
        return (kind & TOKEN_KIND_IDENTITY) && included ? utility : none;
    }

private:
    struct LoadState {
        bool tried = false;
        std::string problem;
    };

    // Loads on the first call and repeats the stored result on later ones. The file name and
    // password of that first call decide for all the tokens that follow; an empty return means
    // loaded.
    std::string Load(LoadState& state, CP12Credential& credential, const char* name,
                     const std::string& fileName, const CSecretText& password) {
        if (!state.tried) {
            // Set before the load, so a file that failed is not tried again for each token; the
            // later ones get the same problem text.
            state.tried = true;
            // Keeps the loader's messages off the error stream. The last one becomes the problem,
            // which the caller puts in its own line under the page it belongs to.
            const CConsolePrompter::CCapture capture(prompter);
            if (!credential.Load(name, fileName.c_str(), password.Text())) {
                if (!capture.Messages().empty()) {
                    state.problem = FirstLine(capture.Messages().back());
                }
                // A failure must leave some text here, since an empty problem would read as a
                // loaded file.
                if (state.problem.empty()) state.problem = "the file cannot be used";
            }
        }
        return state.problem;
    }

    CConsolePrompter& prompter;
    // Never loaded; it stands for "no key". IdentityFor and UtilityFor return references to these
    // members, so this object has to outlive every sequence that uses them.
    const CP12Credential none;
    // Declared in this order so that the utility credential is released first.
    CP12Credential identity;
    CP12Credential utility;
    LoadState identityState;
    LoadState utilityState;
};

CHeadlessCommands::CHeadlessCommands(const ZtFunctionTable* table, std::ostream& output,
                                     std::ostream& errors, HeadlessOptions chosen)
    : lib(table),
      out(output),
      err(errors),
      options(std::move(chosen)),
      prompter(errors, options.assumeYes),
      engine(table, prompter) {}

bool CHeadlessCommands::Start() {
    // The null test comes first, so the engine is not initialized without a function table.
    if (lib != nullptr && engine.Initialize()) return true;
    err << ConsoleText(MESSAGE_NO_CRYPTOKI) << std::endl;
    return false;
}

bool CHeadlessCommands::LoadSettings(const std::string& path, CPersonalizeSettings& settings) {
    settings = CPersonalizeSettings::WithDefaultPins();
    CTerminalSecrets secrets;
    SettingsFileFacts facts;
    std::string error;
    // Fills tokenTable as well as settings, so ChooseTokens and SettingsOf depend on this having
    // run.
    if (!LoadSettingsFile(path, settings, secrets, facts, error, &tokenTable)) {
        err << ConsoleText(error) << std::endl;
        return false;
    }
    // Only a warning: the settings are still used.
    if (facts.holdsSecrets && facts.readableByOthers) {
        err << ConsoleText("warning: " + path +
                           " holds PINs or passwords and others can read it; chmod go-rwx " + path)
            << std::endl;
    }
    return true;
}

int CHeadlessCommands::List(bool asJson) {
    if (!Start()) return EXIT_FAILED;
    // Refused tokens are listed too, with their reason, and neither they nor empty slots make the
    // command fail; only a failed start does.
    const std::vector<SlotReport> reports = SurveySlots(engine, *lib, prompter);
    if (asJson) {
        nlohmann::json slots = nlohmann::json::array();
        for (const SlotReport& report : reports) {
            slots.push_back(
                {{"slot", report.slotId},
                 {"kind", KindName(report.kind)},
                 {"production", (report.kind & TOKEN_KIND_PRODUCTION) != 0},
                 {"serial", report.serial},
                 {"label", Trimmed(report.label)},
                 {"accepted", report.accepted},
                 {"reason", report.accepted ? nullptr : nlohmann::json(report.reason)}});
        }
        const nlohmann::json root = {
            {"format", "mintrova-slots"}, {"version", 1}, {"slots", slots}};
        out << JsonText(root, 2) << "\n";
        return EXIT_DONE;
    }
    for (const SlotReport& report : reports) {
        out << "slot " << report.slotId << ": " << KindName(report.kind) << ", serial "
            << QuotedText(report.serial) << ", label " << QuotedText(Trimmed(report.label)) << ": "
            << (report.accepted ? "accepted" : "refused, " + report.reason) << "\n";
    }
    if (reports.empty()) out << "no token in any slot\n";
    return EXIT_DONE;
}

// Surveys the slots and fills chosen with the tokens the command is about, some of them marked as
// skipped. True means at least one is left to work on; on false the reason has been written
// already.
bool CHeadlessCommands::ChooseTokens(const TokenChoice& choice, std::vector<ChosenToken>& chosen) {
    std::vector<SlotReport> reports = SurveySlots(engine, *lib, prompter);
    bool anyToWorkOn = false;
    for (SlotReport& report : reports) {
        // Noted for every token before the choice narrows the list, because MissingSerials later
        // compares the table with all the serials present.
        serialsInSlots.push_back(report.serial);
        // When both a slot and a serial are given, a match on either is enough.
        const bool named = (choice.slotId && report.slotId == *choice.slotId) ||
                           (choice.serial && report.serial == *choice.serial);
        const bool wanted = named || (!choice.slotId && !choice.serial);
        if (!wanted) continue;
        std::string skipReason;
        // Only a token the operator did not name is passed over quietly. A named one stays in the
        // work list even when it is refused or absent from the table, so the command reports it as
        // a failure and not as a skip.
        if (!named && PassedOver(report.refusal)) {
            skipReason = report.reason;
        } else if (!named && tokenTable.given && tokenTable.Find(report.serial) == nullptr) {
            skipReason = NOT_IN_TABLE;
        }
        anyToWorkOn = anyToWorkOn || skipReason.empty();
        // A braced list is evaluated from left to right, so skipReason is tested for being empty
        // before it is moved away. The report is moved out too and must not be read after this
        // line.
        chosen.push_back({std::move(report), !skipReason.empty(), std::move(skipReason)});
    }
    // A serial names one token; two tokens answering to it are a mistake, not a batch.
    const auto named = std::count_if(chosen.begin(), chosen.end(), [&choice](const ChosenToken& t) {
        return choice.serial && t.report.serial == *choice.serial;
    });
    if (named > 1) {
        out << PageName(SettingsPage::Token) << ": " << FieldLabel(SettingsField::NoToken) << ": "
            << "the serial " << *choice.serial << " is in " << named
            << " slots; choose one with --slot\n";
        return false;
    }
    // Past this point all the chosen tokens are skipped, or there are none. Their reasons are
    // written first, then one line that says where no token was found.
    if (anyToWorkOn) return true;
    for (const ChosenToken& token : chosen) {
        WriteLines({&token.report, "skipped", {}, token.skipReason, {}});
    }
    std::string where = chosen.empty() ? "in any slot" : "accepted in any slot";
    // Later assignments win: with both a slot and a serial given, the line names the serial.
    if (choice.slotId) where = "in slot " + std::to_string(*choice.slotId);
    if (choice.serial) where = "with serial " + *choice.serial;
    out << PageName(SettingsPage::Token) << ": " << FieldLabel(SettingsField::NoToken) << ": "
        << "no token " << where << "\n";
    return false;
}

const CPersonalizeSettings* CHeadlessCommands::SettingsOf(
    const SlotReport& token, const CPersonalizeSettings& shared) const {
    // With a table the shared settings are not consulted, and a serial the table lacks gives null,
    // which callers must handle. Without one the result points at the caller's own object, so it
    // must not outlive it.
    return tokenTable.given ? tokenTable.Find(token.serial) : &shared;
}

std::vector<std::string> CHeadlessCommands::MissingSerials(const TokenChoice& choice) {
    std::vector<std::string> missing;
    // A chosen slot or serial narrows the command on purpose, so the table's other serials are not
    // reported as missing. Otherwise this relies on ChooseTokens having filled serialsInSlots.
    if (choice.slotId || choice.serial) return missing;
    for (const TokenPinEntry& entry : tokenTable.entries) {
        if (std::find(serialsInSlots.begin(), serialsInSlots.end(), entry.serial) ==
            serialsInSlots.end()) {
            missing.push_back(entry.serial);
            if (!options.asJson) out << "serial " << entry.serial << ": not in any slot\n";
        }
    }
    return missing;
}

void CHeadlessCommands::WriteLines(const TokenOutcome& outcome) {
    // In JSON mode the output is a single document written at the end of the command, and loose
    // lines would break it.
    if (options.asJson) return;
    const std::string name = SlotName(*outcome.token);
    if (outcome.result == "problems") {
        for (const std::string& line : outcome.problems) out << name << ": " << line << "\n";
    } else if (outcome.message.empty()) {
        out << name << ": " << outcome.result << "\n";
    } else {
        out << name << ": " << outcome.result << ", " << outcome.message << "\n";
    }
    // Flushed for each token, so that its result can be seen while a long batch goes on.
    out.flush();
}

// Returns the exit code to stop with, or nothing to go on. The settings come first, so a bad
// settings file ends the command before cryptoki is initialized, and a usage error stays distinct
// from a token failure.
std::optional<int> CHeadlessCommands::Prepare(const std::string& settingsPath,
                                              const TokenChoice& choice,
                                              CPersonalizeSettings& settings,
                                              std::vector<ChosenToken>& tokens) {
    if (!LoadSettings(settingsPath, settings)) return EXIT_USAGE;
    if (!Start() || !ChooseTokens(choice, tokens)) return EXIT_FAILED;
    return std::nullopt;
}

// Returns what keeps this token from being personalized, one line for each problem, or an empty
// list when it is ready. The page checks see the settings with the token's own PIN rules applied,
// so the same settings can pass for one token and fail for another.
std::vector<std::string> CHeadlessCommands::Problems(const SlotReport& token,
                                                     const CPersonalizeSettings& settings,
                                                     CKeyFiles& keys) {
    // The dialog's words for an empty reader list would deny that there is a token at all.
    if (!token.accepted) return {"refused, " + token.reason};
    std::vector<std::string> lines;
    const CPersonalizeSettings forToken = SettingsFor(token, settings);
    for (const PageVerdict& page :
         CheckSettingsPages(forToken, token.kind, PinLengthsOf(token.ztis, token.spif))) {
        for (const SettingsProblem& problem : page.problems) {
            lines.push_back(ProblemLine(page.page, problem));
        }
    }
    // The files are unpacked only once their pages pass, as the personalize command does.
    if (lines.empty() && (token.kind & TOKEN_KIND_IDENTITY)) {
        if (std::string problem = keys.IdentityProblem(forToken); !problem.empty()) {
            lines.push_back(ProblemLine(SettingsPage::IdentityKey,
                                        {SettingsField::IdentityUnpack, std::move(problem)}));
        } else if (forToken.includeUtilityKey) {
            // Reached only when the identity file loaded, so problem is empty and can be reused.
            // If both files are bad, only the identity one is reported.
            if (problem = keys.UtilityProblem(forToken); !problem.empty()) {
                lines.push_back(ProblemLine(SettingsPage::UtilityKey,
                                            {SettingsField::UtilityUnpack, std::move(problem)}));
            }
        }
    }
    return lines;
}

// Tries the SO PIN in a login that is undone at once. Returns an empty string when the token
// accepts it, else the line to add to the token's problems.
std::string CHeadlessCommands::ProveSoPin(const SlotReport& token,
                                          const CPersonalizeSettings& settings) {
    const CPersonalizeSettings forToken = SettingsFor(token, settings);
    const auto& soPin = SoPinFor(forToken, token.kind);
    const std::string label =
        std::string(PageName(SoPinPage(token.kind))) + ": " + FieldLabel(SettingsField::UserSoPin);
    CK_SESSION_HANDLE session = CTokenEngine::NO_SESSION;
    // PKCS #11 allows the SO to log in only on a read/write session, though nothing is written
    // here.
    CK_RV rv = lib->C_OpenSession(token.slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                  nullptr, &session);
    if (rv == CKR_OK) {
        rv = lib->C_Login(session, CKU_SO, reinterpret_cast<const CK_CHAR*>(soPin.Text()),
                          static_cast<CK_ULONG>(soPin.Size()));
        // The results of the logout and the close are dropped, so rv still holds the login's own
        // code for the tests below. The session is closed whether or not the login succeeded.
        if (rv == CKR_OK) lib->C_Logout(session);
        lib->C_CloseSession(session);
    }
    if (rv == CKR_OK) {
        err << ConsoleText(SlotName(token) + " accepted the " + label +
                           " (logged in and out, nothing written)")
            << std::endl;
        return {};
    }
    return label + ": the token refused the login " + CTokenEngine::ReturnCodeText(rv);
}

// Gives each chosen token a result of skipped, refused, problems or ready, and writes nothing to
// the tokens. The command succeeds only when every token that was not skipped is ready.
int CHeadlessCommands::Check(const std::string& settingsPath, const TokenChoice& choice) {
    CPersonalizeSettings settings;
    std::vector<ChosenToken> tokens;
    if (const auto stop = Prepare(settingsPath, choice, settings, tokens)) return *stop;
    CKeyFiles keys(prompter);
    // Starts as true when no login was asked for, so this one flag turns off both the try in the
    // loop and the notice after it.
    bool loginTried = !options.proveLogin;
    nlohmann::json results = nlohmann::json::array();
    std::size_t ready = 0;
    std::size_t checked = 0;
    for (const ChosenToken& chosen : tokens) {
        TokenOutcome outcome{&chosen.report, "skipped", {}, chosen.skipReason, {}};
        if (!chosen.skipped) {
            ++checked;
            const SlotReport& token = chosen.report;
            const CPersonalizeSettings* own = SettingsOf(token, settings);
            // Happens for a token that was named but is not in the table. It has been counted as
            // checked and never as ready, so the command will fail.
            if (own == nullptr) {
                outcome = {&token, "refused", {}, NOT_IN_TABLE, {}};
                WriteLines(outcome);
                results.push_back(OutcomeJson(outcome));
                continue;
            }
            outcome.problems = Problems(token, *own, keys);
            // The SO PIN is tried on one token only: each wrong try counts on the token.
            if (!loginTried && token.accepted) {
                // Set before the problems are looked at: if the first accepted token has settings
                // problems, the login is not moved on to another token.
                loginTried = true;
                if (!outcome.problems.empty()) {
                    err << ConsoleText("the SO PIN was not tried: " + SlotName(token) +
                                       " has settings problems")
                        << std::endl;
                } else if (std::string refused = ProveSoPin(token, *own); !refused.empty()) {
                    outcome.problems.push_back(std::move(refused));
                }
            }
            outcome.message.clear();
            // For a refused token, Problems returned its reason as a line. It moves to the message
            // here, so that it is not given twice.
            if (!token.accepted) {
                outcome.result = "refused";
                outcome.message = token.reason;
                outcome.problems.clear();
            } else {
                outcome.result = outcome.problems.empty() ? "ready" : "problems";
            }
            if (outcome.result == "ready") ++ready;
        }
        WriteLines(outcome);
        results.push_back(OutcomeJson(outcome));
    }
    if (!loginTried)
        err << ConsoleText("the SO PIN was not tried: no token to try it on") << std::endl;
    const std::vector<std::string> missing = MissingSerials(choice);
    if (options.asJson) {
        const nlohmann::json root = {{"format", FORMAT_CHECK},
                                     {"version", OUTCOME_FORMAT_VERSION},
                                     {"tokens", results},
                                     {"summary",
                                      {{"checked", checked},
                                       {"ready", ready},
                                       {"skipped", tokens.size() - checked},
                                       {"notInAnySlot", missing}}}};
        out << JsonText(root, 2) << "\n";
    }
    // Skipped tokens do not count: of three tokens with one skipped and one ready, ready is 1 and
    // checked is 2, so the command fails.
    return ready == checked ? EXIT_DONE : EXIT_FAILED;
}

// The tool's turns of the personalize sequence for one token: its problems as lines, the key
// files loaded once for the whole command.
class CHeadlessCommands::CTokenRun : public CSequenceFrontEnd {
public:
    CTokenRun(CHeadlessCommands& commands, const SlotReport& chosen,
              const CPersonalizeSettings& settings, CKeyFiles& keyFiles)
        : owner(commands), token(chosen), pageSettings(settings), keys(keyFiles) {}

    bool SettingsReady() override {
        // Kept as well as written, because PersonalizeOne builds the outcome's message from them
        // once the sequence has ended.
        problems = owner.Problems(token, pageSettings, keys);
        for (const std::string& line : problems) owner.err << ConsoleText(line) << std::endl;
        return problems.empty();
    }
    std::optional<SequenceToken> Token() override {
        // What the slot's second reading shows is told apart from what came before.
        owner.prompter.ForgetLastMessage();
        return SequenceToken{token.slotId, token.kind, token.serial, token.label,
                             PinLengthsOf(token.ztis, token.spif)};
    }
    // Relies on SettingsReady having run before, since nothing is loaded here. The credentials
    // stay owned by keys.
    std::optional<SequenceKeys> LoadKeys() override {
        // The problems' check has loaded what this token takes.
        return SequenceKeys{keys.IdentityFor(token.kind),
                            keys.UtilityFor(token.kind, pageSettings.includeUtilityKey)};
    }
    void TokenChanged(const std::string& message) override {
        // A token another program opened since the survey is still in its slot.
        if (owner.prompter.LastMessage().ends_with(CTokenEngine::BUSY_HINT)) {
            change = BUSY_REASON;
            return;
        }
        ShowWarning(owner.prompter, message);
        change = message;
    }
    // Clears what was shown before the work began, so that a failure is explained by a message
    // from the work itself.
    void Starting() override { owner.prompter.ForgetLastMessage(); }

    std::vector<std::string> problems;
    std::string change;

private:
    CHeadlessCommands& owner;
    const SlotReport& token;
    const CPersonalizeSettings& pageSettings;
    CKeyFiles& keys;
};

// Runs the whole sequence for one token in this process and turns its ending into an outcome. The
// engine and the prompter are shared by all tokens, so what they remember has to be reset for
// each.
TokenOutcome CHeadlessCommands::PersonalizeOne(const SlotReport& token,
                                               const CPersonalizeSettings& settings,
                                               CKeyFiles& keys) {
    CTokenRun run(*this, token, settings, keys);
    CPersonalizeSequence sequence(engine, prompter, run);
    // Left from the token before, these would charge this one with a refused SO PIN or with
    // objects it never received.
    engine.soPinRefused = false;
    engine.written.Clear();
    // Starts as failed, and only the Personalized case changes that, so every other ending needs
    // no more than a message.
    TokenOutcome outcome{&token, "failed", {}, {}, {}};
    switch (sequence.Run(SettingsFor(token, settings))) {
        case SequenceOutcome::NotReady:
            // A single problem is quoted in full; with three, the message is "3 settings
            // problems", and the lines themselves are already on the error stream.
            outcome.message = run.problems.size() == 1
                                  ? run.problems.front()
                                  : std::to_string(run.problems.size()) + " settings problems";
            break;
        case SequenceOutcome::TokenChanged:
            outcome.message = run.change;
            break;
        case SequenceOutcome::NotConfirmed:
            outcome.message = "not confirmed";
            break;
        case SequenceOutcome::Personalized:
            outcome.result = "personalized";
            break;
        case SequenceOutcome::NoToken:
        case SequenceOutcome::KeysFailed:
        case SequenceOutcome::Failed:
            outcome.message = prompter.LastMessage().empty() ? "personalization failed"
                                                             : FirstLine(prompter.LastMessage());
            break;
    }
    // Copied for a failed token too, so the outcome shows how far the work got.
    outcome.written = engine.written;
    outcome.soPinRefused = engine.soPinRefused;
    return outcome;
}

// Returns true when no report was asked for. A failed append does not stop the batch, but
// Personalize remembers it and ends with a failure code.
bool CHeadlessCommands::Record(const TokenOutcome& outcome, const std::string& settingsDigest) {
    if (!reportFile.IsOpen()) return true;
    std::string problem;
    if (reportFile.Append(JsonText(ReportJson(outcome, settingsDigest, std::time(nullptr)), -1),
                          problem)) {
        return true;
    }
    err << ConsoleText("the report could not be written: " + problem) << std::endl;
    return false;
}

// Marks the tokens an earlier report shows as done, and leaves them in the list so they still
// appear in the results. False only when the report cannot be read.
bool CHeadlessCommands::SkipDone(const std::string& settingsDigest,
                                 std::vector<ChosenToken>& tokens) {
    CDoneTokens done;
    std::string problem;
    if (!done.Read(options.skipDonePath, settingsDigest, problem)) {
        err << ConsoleText("cannot read the report of the tokens done: " + problem) << std::endl;
        return false;
    }
    if (done.Unreadable() > 0) {
        err << ConsoleText(options.skipDonePath + ": " + std::to_string(done.Unreadable()) +
                           " lines that are not report lines were passed over")
            << std::endl;
    }
    for (ChosenToken& token : tokens) {
        // A token without a serial cannot be matched to a report line, so it stays in the batch.
        // One already skipped keeps its first reason.
        if (token.skipped || token.report.serial.empty()) continue;
        if (const std::string when = done.DoneAt(token.report.serial); !when.empty()) {
            token.skipped = true;
            token.skipReason = "personalized with these settings at " + when;
        }
    }
    return true;
}

void CHeadlessCommands::NoteRefusal(const TokenOutcome& outcome, std::string& stoppedBy) {
    // The first refusal decides and later ones leave its text alone. Setting stoppedBy only keeps
    // further tokens from starting; processes already running are still waited for.
    if (!outcome.soPinRefused || options.keepGoing || !stoppedBy.empty()) return;
    stoppedBy = SoPinRefusal(*outcome.token);
    err << ConsoleText(stoppedBy) << std::endl;
}

TokenOutcome CHeadlessCommands::SlotProcessOutcome(const SlotReport& token,
                                                   const CSlotJobs::Finished& finished) {
    TokenOutcome outcome{&token, "failed", {}, {}, {}};
    std::string log;
    if (!finished.ending.empty() || !OutcomeFromSlotResult(finished.output, outcome, log)) {
        // A failed parse may have filled part of the outcome, so it is built afresh before the
        // message is set.
        outcome = {&token, "failed", {}, {}, {}};
        outcome.message = "the process for this token ended without a result" +
                          (finished.ending.empty() ? std::string() : " (" + finished.ending + ")");
    }
    // Its messages, in slot order with the results.
    if (!log.empty()) err << log << std::flush;
    return outcome;
}

// Runs the batch in three turns that repeat until every token has an outcome written: start what
// there is room for, wait for one process if the next outcome due is still open, then write all
// the outcomes that are due.
int CHeadlessCommands::Personalize(const std::string& settingsPath, const TokenChoice& choice) {
    CPersonalizeSettings settings;
    std::vector<ChosenToken> tokens;
    if (!options.reportPath.empty()) {
        std::string problem;
        // Opened before the settings are read or a token is touched, so no token is personalized
        // in a batch whose report cannot be opened.
        if (!reportFile.Open(options.reportPath, problem)) {
            err << ConsoleText("cannot write the report " + problem) << std::endl;
            return EXIT_USAGE;
        }
    }
    if (const auto stop = Prepare(settingsPath, choice, settings, tokens)) return *stop;
    // Taken from the shared settings, also when a table gives tokens their own. SkipDone and
    // Record must use the same digest, or a later run would not find the tokens this one recorded.
    const std::string digest = SettingsDigest(settings);
    if (!options.skipDonePath.empty() && !SkipDone(digest, tokens)) return EXIT_USAGE;
    const auto total = static_cast<std::size_t>(std::count_if(
        tokens.begin(), tokens.end(), [](const ChosenToken& token) { return !token.skipped; }));
    // Zero jobs counts as one; otherwise the loop below could start nothing.
    const std::size_t jobs = std::max(options.jobs, 1u);
    // With several tokens at once, the one question is asked for the whole batch.
    const bool declined =
        jobs > 1 && total > 0 &&
        prompter.ShowMessage(CTokenEngine::DESTROY_QUESTION, MessageIcon::Warning,
                             MessageButtons::OkCancelDestructive) != MessageAnswer::Ok;
    CKeyFiles keys(prompter);
    CSlotJobs running;
    // One place for each token, at its index in tokens. An empty place means not started or still
    // running.
    std::vector<std::optional<TokenOutcome>> outcomes(tokens.size());
    nlohmann::json results = nlohmann::json::array();
    std::size_t done = 0;
    std::size_t turn = 0;
    std::size_t skipped = 0;
    std::size_t notTried = 0;
    std::string stoppedBy;
    bool recorded = true;
    std::size_t next = 0;
    std::size_t written = 0;
    while (written < tokens.size()) {
        // Without --jobs, each token's outcome is written before the next one starts.
        bool ranHere = false;
        // Only started processes take up room. Tokens that are skipped, declined or not tried get
        // their outcome at once, so one pass can go through many of them.
        while (next < tokens.size() && running.Running() < jobs && !ranHere) {
            const std::size_t i = next++;
            const SlotReport& token = tokens[i].report;
            const CPersonalizeSettings* own = SettingsOf(token, settings);
            if (tokens[i].skipped) {
                outcomes[i] = TokenOutcome{&token, "skipped", {}, tokens[i].skipReason, {}};
            } else if (!stoppedBy.empty()) {
                outcomes[i] = TokenOutcome{
                    &token, "not tried", {}, "the batch stopped at a refused SO PIN", {}};
            } else if (declined) {
                outcomes[i] = TokenOutcome{&token, "failed", {}, "not confirmed", {}};
            } else if (own == nullptr) {
                outcomes[i] = TokenOutcome{&token, "failed", {}, NOT_IN_TABLE, {}};
            } else {
                err << ConsoleText("[" + std::to_string(++turn) + "/" + std::to_string(total) +
                                   "] personalizing " + SlotName(token))
                    << std::endl;
                if (jobs == 1) {
                    outcomes[i] = PersonalizeOne(token, *own, keys);
                    // Noted before the next token is looked at, so with one job the very next
                    // token is already held back.
                    NoteRefusal(*outcomes[i], stoppedBy);
                    ranHere = true;
                } else if (std::string problem;
                           !StartSlotProcess(running, i, token, *own, problem)) {
                    outcomes[i] = TokenOutcome{&token, "failed", {}, problem, {}};
                }
            }
        }
        // The loop above has gone past this index, so an empty place here means its process is
        // running and there is one to wait for. The process that ends may belong to another index.
        if (!outcomes[written]) {
            const CSlotJobs::Finished finished = running.WaitOne();
            outcomes[finished.index] = SlotProcessOutcome(tokens[finished.index].report, finished);
            NoteRefusal(*outcomes[finished.index], stoppedBy);
        }
        // Stops at the first open place, which keeps the order. With two jobs, if token 1 ends
        // before token 0, its outcome waits, token 2 may start, and 0 and 1 are written together
        // once 0 ends.
        for (; written < tokens.size() && outcomes[written]; ++written) {
            const TokenOutcome& outcome = *outcomes[written];
            if (outcome.result == "personalized") ++done;
            if (outcome.result == "skipped") ++skipped;
            if (outcome.result == "not tried") ++notTried;
            // Skipped and untried tokens stay out of the report. As a serial's last line decides
            // in CDoneTokens, a "skipped" line would undo the "personalized" one before it.
            if (outcome.result == "personalized" || outcome.result == "failed") {
                // Record stands first, so that it still runs after an earlier append has failed.
                recorded = Record(outcome, digest) && recorded;
            }
            WriteLines(outcome);
            results.push_back(OutcomeJson(outcome));
        }
    }
    const std::vector<std::string> missing = MissingSerials(choice);
    // Failed is what remains of the chosen: of 5 chosen, with 3 personalized and 1 not tried, 1
    // failed. Skipped tokens are not in total, so they are not subtracted.
    if (options.asJson) {
        const nlohmann::json root = {
            {"format", FORMAT_PERSONALIZE},
            {"version", OUTCOME_FORMAT_VERSION},
            {"tokens", results},
            {"summary",
             {{"chosen", total},
              {"personalized", done},
              {"failed", total - done - notTried},
              {"notTried", notTried},
              {"skipped", skipped},
              {"notInAnySlot", missing},
              {"stopped", stoppedBy.empty() ? nlohmann::json() : nlohmann::json(stoppedBy)}}}};
        out << JsonText(root, 2) << "\n";
    } else {
        out << done << " of " << total << " personalized\n";
    }
    // A batch whose tokens were all skipped as done succeeds, since 0 equals 0. A report line that
    // could not be written fails the command even if every token succeeded.
    return done == total && recorded ? EXIT_DONE : EXIT_FAILED;
}

bool CHeadlessCommands::StartSlotProcess(CSlotJobs& running, std::size_t index,
                                         const SlotReport& token,
                                         const CPersonalizeSettings& settings,
                                         std::string& problem) {
    CSecretText text;
    if (!SettingsDocumentText(settings, text)) {
        problem = "a PIN or password is not UTF-8 text, which only a run without --jobs takes";
        return false;
    }
    // The serial goes along with the slot, so that RunSlot can tell whether the token was
    // exchanged in the meantime.
    const bool started = running.Start(index, token.slotId, token.serial, text.View(), problem);
    if (!started) problem = "cannot start a process for the token: " + problem;
    return started;
}

// The other end of StartSlotProcess: personalizes one token with the settings from standard input
// and writes one result line, which SlotProcessOutcome reads in the parent. Only unreadable
// settings end it without that line.
int CHeadlessCommands::RunSlot(CK_SLOT_ID slotId, const std::string& serial,
                               const std::function<std::string()>& takeLog) {
    CPersonalizeSettings settings = CPersonalizeSettings::WithDefaultPins();
    std::string problem;
    if (!SettingsFromStandardInput(settings, problem)) {
        err << ConsoleText(problem) << std::endl;
        return EXIT_USAGE;
    }
    // Filled from the arguments first, so that a failed start can still name its token. The
    // outcome points at this object, which the survey overwrites in place, so the pointer stays
    // valid.
    SlotReport token;
    token.slotId = slotId;
    token.serial = serial;
    TokenOutcome outcome{&token, "failed", {}, {}, {}};
    if (!Start()) {
        outcome.message = MESSAGE_NO_CRYPTOKI;
    } else if (token = SurveySlot(engine, *lib, prompter, slotId); token.serial != serial) {
        outcome.message = "A new token is in slot #" + std::to_string(slotId) + "!";
    } else if (!token.accepted) {
        outcome.message =
            token.refusal == Refusal::Busy ? std::string(BUSY_REASON) : "refused, " + token.reason;
    } else {
        CKeyFiles keys(prompter);
        outcome = PersonalizeOne(token, settings, keys);
    }
    // The log is taken last, so it holds the messages of the whole run. The exit code says only
    // that a result was written; whether the token was personalized stands in the line.
    out << JsonText(SlotResultJson(outcome, takeLog()), -1) << "\n";
    return EXIT_DONE;
}
