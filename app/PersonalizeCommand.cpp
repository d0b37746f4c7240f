// "Personalize Token": the final checks, the key files loaded before the token is touched, the
// token in the slot read again, the confirmation, and the engine's run with the settings.

#include "DropDownList.h"
#include "P12Credential.h"
#include "PersonalizeDlg.h"
#include "Prompter.h"
#include "SettingsHandOver.h"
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

void CPersonalizeDlg::OnPersonalizeToken() {
    // The final checks; the marks and tab frowns tell what is missing.
    ValidateTokenPage();
    ValidateIdentityKeyPage();
    ValidateUtilityKeyPage();
    ValidateIdentityPinPage();
    ValidateUserPinPage();
    if (!UpdatePersonalizeButton()) {
        PlaceFocusAfterCommand();
        return;
    }

    SetWaitCursor(true);
    EnableItem(IDC_PERSONALIZE, false);
    const CCommandEnd end(*this);
    // Declared in this order so that the utility credential is released first.
    CP12Credential identity(prompter);
    CP12Credential utility(prompter);
    if (!LoadKeyFiles(identity, utility)) return;

    const CDropDownList* readers = ComboBox(IDC_READERS);
    const int selected = readers->GetCurSel();
    if (selected == CDropDownList::NO_ENTRY) return;
    const auto slotId = static_cast<CK_SLOT_ID>(readers->GetItemData(selected));
    const std::string changeMessage = engine.SlotChangeMessage(slotId, tokenKind);
    if (!changeMessage.empty()) {
        ShowWarning(prompter, changeMessage);
        Tab(IDC_TABS)->SetCurFocus(PAGE_TOKEN);
        OnRetryReaders();
        return;
    }

    Tab(IDC_TABS)->SetCurFocus(PAGE_TOKEN);
    // Showing the page has enabled the button again.
    EnableItem(IDC_PERSONALIZE, false);
    if (prompter.ShowMessage(CTokenEngine::DESTROY_QUESTION, MessageIcon::Warning,
                             MessageButtons::OkCancelDestructive) != MessageAnswer::Ok) {
        return;
    }
    ShowItem(IDC_PERSONALIZING_TEXT, true);
    repaint();
    HandOverSettings();
    if (engine.Personalize(slotId, identity, utility, HasKind(TOKEN_KIND_TOKEN_POLICY))) {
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
    if (!identity.Load("Identity Key", identityFileName.c_str(), identityFilePassword.c_str())) {
        Tab(IDC_TABS)->SetCurFocus(PAGE_IDENTITY_KEY);
        identityUnpackMark.SetError(true);
        identityKeyTab.SetError(true);
        return false;
    }
    if (includeUtilityKey &&
        !utility.Load("Utility Key", utilityFileName.c_str(), utilityFilePassword.c_str())) {
        Tab(IDC_TABS)->SetCurFocus(PAGE_UTILITY_KEY);
        utilityUnpackMark.SetError(true);
        utilityKeyTab.SetError(true);
        return false;
    }
    return true;
}

// The dialog's unblocking PIN rows are the settings' rows.
static_assert(UNBLOCK_PIN_COUNT == SETTINGS_UNBLOCK_PINS);

void CPersonalizeDlg::HandOverSettings() {
    // The engine reads the dialog's own strings while it runs; nothing is copied.
    HandSettingsTo(*this, tokenKind, engine);
}
