// "Personalize Token": the final checks, the key files loaded before the token is touched, the
// token in the slot read again, the confirmation, and the engine's run with the settings.

#include <optional>

#include "DropDownList.h"
#include "P12Credential.h"
#include "PersonalizeDlg.h"
#include "PersonalizeSequence.h"
#include "Prompter.h"
#include "TabControl.h"

namespace {

constexpr const char* MESSAGE_SUCCESS = "Token Successfully Personalized";

// Runs the command's end when it leaves its scope, however it leaves it.
class CCommandEnd {
public:
    explicit CCommandEnd(CPersonalizeDlg& owner) : dialog(owner) {}
    ~CCommandEnd() {
        dialog.ShowItem(IDC_PERSONALIZING_TEXT, false);
        dialog.SetWaitCursor(false);
        dialog.UpdatePersonalizeButton();
        dialog.PlaceFocusAfterCommand();
    }
    CCommandEnd(const CCommandEnd&) = delete;
    CCommandEnd& operator=(const CCommandEnd&) = delete;

private:
    CPersonalizeDlg& dialog;
};

}  // namespace

// The dialog's turns of the personalize sequence: marks and frowns for the checks, the page of a
// key file that cannot be unpacked, and a rescan when the slot holds another token.
class CPersonalizeDlg::CCommandRun : public CSequenceFrontEnd {
public:
    explicit CCommandRun(CPersonalizeDlg& owner)
        : dialog(owner), identity(owner.prompter), utility(owner.prompter) {}

    bool SettingsReady() override {
        // The final checks; the marks and tab frowns tell what is missing.
        dialog.ValidateTokenPage();
        dialog.ValidateIdentityKeyPage();
        dialog.ValidateUtilityKeyPage();
        dialog.ValidateIdentityPinPage();
        dialog.ValidateUserPinPage();
        if (!dialog.UpdatePersonalizeButton()) {
            dialog.PlaceFocusAfterCommand();
            return false;
        }
        dialog.SetWaitCursor(true);
        dialog.EnableItem(IDC_PERSONALIZE, false);
        end.emplace(dialog);
        return true;
    }
    std::optional<SequenceKeys> LoadKeys() override {
        if (!dialog.LoadKeyFiles(identity, utility)) return std::nullopt;
        return SequenceKeys{identity, utility};
    }
    std::optional<SequenceToken> Token() override {
        const CDropDownList* readers = dialog.ComboBox(IDC_READERS);
        const int selected = readers->GetCurSel();
        if (selected == CDropDownList::NO_ENTRY) return std::nullopt;
        return SequenceToken{static_cast<CK_SLOT_ID>(readers->GetItemData(selected)),
                             dialog.tokenKind, dialog.engine.tokenSerial, dialog.engine.tokenLabel,
                             PinLengthsOf(dialog.ztisRecord, dialog.spifRecord)};
    }
    void TokenChanged(const std::string& message) override {
        ShowWarning(dialog.prompter, message);
        dialog.Tab(IDC_TABS)->SetCurFocus(PAGE_TOKEN);
        dialog.OnRetryReaders();
    }
    void BeforeConfirmation() override {
        dialog.Tab(IDC_TABS)->SetCurFocus(PAGE_TOKEN);
        // Showing the page has enabled the button again.
        dialog.EnableItem(IDC_PERSONALIZE, false);
    }
    void Starting() override {
        dialog.ShowItem(IDC_PERSONALIZING_TEXT, true);
        dialog.repaint();
    }

private:
    CPersonalizeDlg& dialog;
    // Declared in this order so that the utility credential is released first, and the
    // command's end comes after both.
    std::optional<CCommandEnd> end;
    CP12Credential identity;
    CP12Credential utility;
};

void CPersonalizeDlg::OnPersonalizeToken() {
    CCommandRun run(*this);
    CPersonalizeSequence sequence(engine, prompter, run);
    if (sequence.Run(settings) == SequenceOutcome::Personalized) {
        ShowInformation(prompter, MESSAGE_SUCCESS);
        Tab(IDC_TABS)->SetCurFocus(PAGE_TOKEN);
    }
}

void CPersonalizeDlg::PlaceFocusAfterCommand() {
    // The button disabled itself while it had the focus, and the toolkit passed the focus on to
    // the next control, "Close", which a Return would then press.
    if (IsItemEnabled(IDC_PERSONALIZE)) {
        SetFocusTo(IDC_PERSONALIZE);
    } else if (const int field = FirstFieldInError(CurrentPage()); field != ID_NONE) {
        SetFocusTo(field);
    } else {
        Tab(IDC_TABS)->Bar()->setFocus(Qt::OtherFocusReason);
    }
}

bool CPersonalizeDlg::LoadKeyFiles(CP12Credential& identity, CP12Credential& utility) {
    if (!HasKind(TOKEN_KIND_IDENTITY)) return true;
    if (!identity.Load("Identity Key", settings.identityFileName.c_str(),
                       settings.identityFilePassword.Text())) {
        Tab(IDC_TABS)->SetCurFocus(PAGE_IDENTITY_KEY);
        identityUnpackMark.SetError(true);
        identityKeyTab.SetError(true);
        return false;
    }
    if (settings.includeUtilityKey && !utility.Load("Utility Key", settings.utilityFileName.c_str(),
                                                    settings.utilityFilePassword.Text())) {
        Tab(IDC_TABS)->SetCurFocus(PAGE_UTILITY_KEY);
        utilityUnpackMark.SetError(true);
        utilityKeyTab.SetError(true);
        return false;
    }
    return true;
}

// The dialog's unblocking PIN rows are the settings' rows.
static_assert(UNBLOCK_PIN_COUNT == SETTINGS_UNBLOCK_PINS);
