/*
 * Takes one token through its personalization and turns the first step that stops the run into the
 * outcome returned. The front end supplies the keys, the token and the reports, the prompter the
 * confirmation and the engine the work. All three are held by reference and must outlive the
 * sequence. The PINs go into the engine after the question has been answered with Ok.
 */
#include "PersonalizeSequence.h"

#include "Prompter.h"
#include "SettingsHandOver.h"
#include "TokenEngine.h"

CPersonalizeSequence::CPersonalizeSequence(CTokenEngine& tokenEngine, CPrompter& messages,
                                           CSequenceFrontEnd& owner)
    : engine(tokenEngine), prompter(messages), frontEnd(owner) {}

SequenceOutcome CPersonalizeSequence::Run(const CPersonalizeSettings& settings) {
    if (!frontEnd.SettingsReady()) return SequenceOutcome::NotReady;
    // The key files are unpacked before the token is touched: a wrong password wipes nothing.
    const std::optional<SequenceKeys> keys = frontEnd.LoadKeys();
    if (!keys) return SequenceOutcome::KeysFailed;
    const std::optional<SequenceToken> chosen = frontEnd.Token();
    if (!chosen) return SequenceOutcome::NoToken;
    const SequenceToken& token = *chosen;

    // These are set before SlotChangeMessage, whose call passes just the slot and the kind.
    engine.tokenSerial = token.serial;
    engine.tokenLabel = token.label;
    engine.tokenPinLengths = token.pinLengths;
    if (const std::string change = engine.SlotChangeMessage(token.slotId, token.kind);
        !change.empty()) {
        frontEnd.TokenChanged(change);
        return SequenceOutcome::TokenChanged;
    }
    frontEnd.BeforeConfirmation();
    if (prompter.ShowMessage(CTokenEngine::DESTROY_QUESTION, MessageIcon::Warning,
                             MessageButtons::OkCancelDestructive) != MessageAnswer::Ok) {
        return SequenceOutcome::NotConfirmed;
    }
    frontEnd.Starting();
    HandSettingsTo(settings, token.kind, engine);
    const bool done = engine.Personalize(token.slotId, keys->identity, keys->utility,
                                         (token.kind & TOKEN_KIND_TOKEN_POLICY) != 0);
    // The result is held in done, so that the PINs are wiped after a failed run as well as a good
    // one.
    engine.WipePins();
    return done ? SequenceOutcome::Personalized : SequenceOutcome::Failed;
}
