#pragma once

#include <optional>
#include <string>

#include "Cryptoki.h"
#include "PersonalizeSettings.h"
#include "TokenKind.h"
#include "ZtRecords.h"

class CP12Credential;
class CPrompter;
class CTokenEngine;

// The token a personalization is for, as the reader selection read it.
struct SequenceToken {
    CK_SLOT_ID slotId = 0;
    TokenKind kind = TOKEN_KIND_NONE;
    std::string serial;
    std::string label;
    TokenPinLengths pinLengths;
};

// The two credentials the engine writes; a holder that is not loaded is skipped.
struct SequenceKeys {
    const CP12Credential& identity;
    const CP12Credential& utility;
};

// What each front end does at the sequence's turns; each report is the front end's own.
class CSequenceFrontEnd {
public:
    virtual ~CSequenceFrontEnd() = default;
    // False when the settings' checks stop the run; the front end has shown why.
    virtual bool SettingsReady() = 0;
    // The key files the token's kind takes, loaded; nothing after a failure it has shown.
    virtual std::optional<SequenceKeys> LoadKeys() = 0;
    // The token chosen for the run; nothing when none is.
    virtual std::optional<SequenceToken> Token() = 0;
    // The slot no longer holds the chosen token.
    virtual void TokenChanged(const std::string& message) = 0;
    // Before the confirmation, and after it just before the token is touched.
    virtual void BeforeConfirmation() {}
    virtual void Starting() {}
};

enum class SequenceOutcome {
    NotReady,
    KeysFailed,
    NoToken,
    TokenChanged,
    NotConfirmed,
    Failed,
    Personalized
};

// The personalize command on one token: the checks, the key files, the slot check, the
// confirmation, the settings handed over and the engine's run, in this order, for both front ends.
class CPersonalizeSequence {
public:
    CPersonalizeSequence(CTokenEngine& engine, CPrompter& prompter, CSequenceFrontEnd& frontEnd);

    // The settings are what the pages hold, with a token-policy token's bounds in place.
    SequenceOutcome Run(const CPersonalizeSettings& settings);

private:
    CTokenEngine& engine;
    CPrompter& prompter;
    CSequenceFrontEnd& frontEnd;
};
