#include "Edit.h"
#include "PersonalizeDlg.h"
#include "Prompter.h"
#include "TabControl.h"
#include "UpDownControl.h"

namespace {

constexpr const char* USAGE_NOTICE =
    "This utility is for pilot and evaluation purposes only.\n"
    "This utility will recognize only R88i and R88u tokens.\n\n"
    "It may be used in a test environment to personalize\n"
    "Zentaro tokens that support User passphrase unblocking PINs\n"
    "and Zentaro Obrix (Identrus compatible) tokens.\n\n"
    "This is not to be used in a production environment.";

constexpr const char* MESSAGE_NO_CRYPTOKI = "Unable to initialize cryptoki";

// Each caption is padded to 14 characters to leave room for the indicator above it.
constexpr const char* TAB_CAPTIONS[CPersonalizeDlg::PAGE_COUNT] = {
    "Token         ", "Identity Key  ", "Utility Key   ", "Identity PIN  ", "User PIN      ",
};

constexpr int DEFAULT_UNBLOCK_COUNT = 6;
constexpr int DECIMAL = 10;

void SetUpCountSpin(CUpDownControl& spin, QLineEdit* buddy) {
    spin.SetBuddy(buddy);
    spin.SetBase(DECIMAL);
    spin.SetRange(CPersonalizeDlg::COUNT_SPIN_RANGE);
    spin.SetPos(DEFAULT_UNBLOCK_COUNT);
}

// The unblocking PIN rows share one label above them; each takes it with its number.
void NameUnblockPins(const CPersonalizeDlg& dlg, int labelId, int firstPinId) {
    const QString label = QString::fromStdString(dlg.GetItemText(labelId));
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        dlg.Item(firstPinId + i)->setAccessibleName(label + QStringLiteral(" PIN %1").arg(i + 1));
    }
}

// A browse button shows only "..."; a screen reader says which file it chooses.
void NameBrowseButtons(const CPersonalizeDlg& dlg) {
    dlg.Item(IDC_IDENTITY_BROWSE)
        ->setAccessibleName(QStringLiteral("Browse for the Identity Key file"));
    dlg.Item(IDC_UTILITY_BROWSE)
        ->setAccessibleName(QStringLiteral("Browse for the Utility Key file"));
}

}  // namespace

bool CPersonalizeDlg::OnInitDialog() {
    WriteSettings();
    // Qt offers no system menu the program can change: there are no Size, Maximize or Restore
    // commands to remove, and the About button stands in for the menu's About item.
    setWindowIcon(appIcon);
    NameUnblockPins(*this, IDC_IDENTITY_UNBLOCK_LABEL, IDC_IDENTITY_UNBLOCK_PIN1);
    NameUnblockPins(*this, IDC_USER_UNBLOCK_LABEL, IDC_USER_UNBLOCK_PIN1);
    NameBrowseButtons(*this);
    CTabControl* tabs = Tab(IDC_TABS);
    for (int page = 0; page < PAGE_COUNT; ++page) tabs->InsertItem(page, TAB_CAPTIONS[page]);
    ShowPage(PAGE_NONE);

    // The include switch reads the still clear box first, so it ends ticked.
    settings.includeUtilityKey = true;
    OnIncludeUtilityKey();

    SetUpCountSpin(*UpDown(IDC_IDENTITY_SPIN), Edit(IDC_IDENTITY_COUNT));
    settings.identityUnblockCount = DEFAULT_UNBLOCK_COUNT;
    SetUpCountSpin(*UpDown(IDC_USER_SPIN), Edit(IDC_USER_COUNT));
    settings.userUnblockCount = DEFAULT_UNBLOCK_COUNT;

    // The allow switch inverts first, so it ends clear.
    settings.allowUserUnblocking = true;
    OnAllowUserUnblocking();

    SetWaitCursor(true);
    SetTimer(STARTUP_TIMER_ID, STARTUP_TIMER_MS);
    return true;
}

void CPersonalizeDlg::OnStartupTimer(int timerId) {
    if (timerId != STARTUP_TIMER_ID) return;
    KillTimer(STARTUP_TIMER_ID);
    SetWaitCursor(true);
    if (prompter.ShowMessage(USAGE_NOTICE, MessageIcon::Warning, MessageButtons::OkCancel) !=
        MessageAnswer::Ok) {
        SetWaitCursor(false);
        PostClose();
        return;
    }
    if (!engine.Initialize()) {
        startupFailure = std::string(MESSAGE_NO_CRYPTOKI) + ": " + engine.InitializeFailure();
        ShowWarning(prompter, MESSAGE_NO_CRYPTOKI);
        SetWaitCursor(false);
        PostClose();
        return;
    }
    CTabControl* tabs = Tab(IDC_TABS);
    ShowPage(tabs->GetCurFocus());
    // The operator starts on the tabs and sees it: the style draws the focus frame only once
    // the keyboard is known to be in use.
    setAttribute(Qt::WA_KeyboardFocusChange);
    tabs->Bar()->setFocus(Qt::TabFocusReason);
    SetWaitCursor(false);
    OnRetryReaders();
}

void CPersonalizeDlg::SetWaitCursor(bool on) {
    waitCursor.Set(on);
}
