// The dialog's page checks on the table that mintrova-personalize check is also run on.

#include <fstream>

#include "DialogFixture.h"
#include "PersonalizeFixture.h"
#include "SettingsCases.h"
#include "SettingsFile.h"
#include "TempDir.h"

namespace {

// Has no variables and declines each question, so a settings document that needs a secret from
// outside cannot get one and the case depends on its own text alone.
class CNoSecrets : public CSecretSource {
public:
    std::optional<CSecretText> Variable(const std::string&) override { return std::nullopt; }
    bool Ask(const std::string&, CSecretText&) override { return false; }
};

// Ties a mark, as a pointer to a dialog member, to the text the case table uses for that field.
struct MarkLabel {
    CControlGroup CPersonalizeDlg::*mark;
    const char* label;
};

// Every field mark, in tab order and each page's field order, with the label it reports under.
using Dlg = CPersonalizeDlg;
// The order matters: MarkedFields walks this array and the test compares its result with the
// table's problems element by element. An entry moved or a label reworded here makes cases fail
// though the dialog is unchanged.
const MarkLabel MARK_LABELS[] = {
    {&Dlg::identityFileMark, "Identity Key: File Name"},
    {&Dlg::identityPasswordMark, "Identity Key: Password"},
    {&Dlg::utilityFileMark, "Utility Key: File Name"},
    {&Dlg::utilityPasswordMark, "Utility Key: Password"},
    {&Dlg::initialIdentityPinMark, "Identity PIN: Initial Identity Key PIN"},
    {&Dlg::identitySoPinMark, "Identity PIN: Zentaro SO PIN"},
    {&Dlg::identityUnblockMark1, "Identity PIN: Identity Key Unblocking PIN 1"},
    {&Dlg::identityUnblockMark2, "Identity PIN: Identity Key Unblocking PIN 2"},
    {&Dlg::identityUnblockMark3, "Identity PIN: Identity Key Unblocking PIN 3"},
    {&Dlg::identityUnblockMark4, "Identity PIN: Identity Key Unblocking PIN 4"},
    {&Dlg::identityUnblockMark5, "Identity PIN: Identity Key Unblocking PIN 5"},
    {&Dlg::identityUnblockMark6, "Identity PIN: Identity Key Unblocking PIN 6"},
    {&Dlg::identityLengthMark, "Identity PIN: PIN Length"},
    {&Dlg::userPinMark, "User PIN: User (Utility Key) PIN"},
    {&Dlg::userSoPinMark, "User PIN: Zentaro SO PIN"},
    {&Dlg::userUnblockMark1, "User PIN: User PIN Unblocking PIN 1"},
    {&Dlg::userUnblockMark2, "User PIN: User PIN Unblocking PIN 2"},
    {&Dlg::userUnblockMark3, "User PIN: User PIN Unblocking PIN 3"},
    {&Dlg::userUnblockMark4, "User PIN: User PIN Unblocking PIN 4"},
    {&Dlg::userUnblockMark5, "User PIN: User PIN Unblocking PIN 5"},
    {&Dlg::userUnblockMark6, "User PIN: User PIN Unblocking PIN 6"},
    {&Dlg::userLengthMark, "User PIN: PIN Length"},
};

class SharedRulesTest : public PersonalizeTest {
protected:
    // What the operator would have typed: every field the settings name, except the bounds a
    // token's policy has locked.
    void Enter(const CPersonalizeSettings& settings) {
        dlg->ReadSettings();
        const CPersonalizeSettings shown = dlg->settings;
        dlg->settings = settings;
        if (dlg->tokenKind & TOKEN_KIND_TOKEN_POLICY) {
            for (auto bound :
                 {&CPersonalizeSettings::identityMinPinLen,
                  &CPersonalizeSettings::identityMaxPinLen,
                  &CPersonalizeSettings::identityBadPinLimit, &CPersonalizeSettings::userMinPinLen,
                  &CPersonalizeSettings::userMaxPinLen, &CPersonalizeSettings::userBadPinLimit}) {
                dlg->settings.*bound = shown.*bound;
            }
        }
        dlg->WriteSettings();
    }

    std::vector<std::string> MarkedFields() const {
        std::vector<std::string> marked;
        // Collects each mark in error, not just the first, and gives an empty list when there is
        // none.
        for (const MarkLabel& entry : MARK_LABELS) {
            if ((dlg.get()->*entry.mark).IsInError()) marked.emplace_back(entry.label);
        }
        return marked;
    }
};

TEST_F(SharedRulesTest, ThePageChecksGiveTheTablesVerdicts) {
    const KeyFiles& files = Files();
    for (const SettingsCase& settingsCase : SettingsCases()) {
        SCOPED_TRACE(settingsCase.name);
        FakeToken token = TokenOfKind(settingsCase.kind);
        token.minPinLen = CASE_POLICY_MIN;
        token.maxPinLen = CASE_POLICY_MAX;
        token.badPinLimit = CASE_POLICY_BAD_PIN_LIMIT;
        // Leaves this row's token as the only one, so the dialog opens on it; the assertion on
        // tokenKind confirms that.
        fake.tokens.clear();
        StartWith({token});
        ASSERT_EQ(dlg->tokenKind, settingsCase.kind);

        // Starts from the default PINs, which SettingsFromText then changes by the case's
        // document.
        CPersonalizeSettings settings = CPersonalizeSettings::WithDefaultPins();
        CNoSecrets noSecrets;
        SettingsFileFacts facts;
        std::string error;
        ASSERT_TRUE(SettingsFromText(
            SettingsCaseDocument(settingsCase, files.identity.path, files.identity.password,
                                 files.utility.path, files.utility.password),
            "/", settings, noSecrets, facts, error))
            << error;
        Enter(settings);
        MakeReady(IdentityChoice(), UtilityChoice());
        // The browse buttons chose the valid files; the table's own names go in again.
        Enter(settings);
        bool allPagesPass = true;
        for (int page = CPersonalizeDlg::PAGE_IDENTITY_KEY; page < CPersonalizeDlg::PAGE_COUNT;
             ++page) {
            // ValidatePage stands on the left of && so that it runs for every page. With the
            // operands swapped, the first failing page would stop the later ones from being
            // checked, and their marks would be missing from the comparison.
            allPagesPass = dlg->ValidatePage(page) && allPagesPass;
        }
        // The marks, the Personalize button and the page results must agree: a case without
        // problems has no marks, an enabled button and all pages passing, and any problem turns
        // both results false.
        EXPECT_EQ(MarkedFields(), settingsCase.problems);
        EXPECT_EQ(dlg->UpdatePersonalizeButton(), settingsCase.problems.empty());
        EXPECT_EQ(allPagesPass, settingsCase.problems.empty());
        dlg.reset();
    }
}

}  // namespace
