// The page checks: which fields and pages are in error, as the settings rules decide. They set
// marks and never show a message.

#include "DropDownList.h"
#include "PersonalizeDlg.h"
#include "SettingsRules.h"

namespace {

// The members are references, so the dialog's own marks are set. The callers fill them by
// position, password before file; two swapped entries would still compile.
struct KeyPageMarks {
    CControlGroup& passwordMark;
    CControlGroup& fileMark;
    CControlGroup& unpackMark;
    CControlGroup& tab;
};

bool ShowKeyPage(const PageVerdict& verdict, SettingsField fileField, SettingsField passwordField,
                 const KeyPageMarks& marks) {
    marks.passwordMark.SetError(verdict.Has(passwordField));
    marks.fileMark.SetError(verdict.Has(fileField));
    // An unpack failure is only known from the last personalize command; it stays until then.
    if (!verdict.Ok()) marks.unpackMark.SetError(false);
    // UpdatePersonalizeButton reads this flag, so a rule error on the page also disables the
    // command.
    marks.tab.SetError(!verdict.Ok());
    return verdict.Ok();
}

}  // namespace

// The check comes first because the button depends on the tab flags it sets. The single page
// checks leave the button alone.
bool CPersonalizeDlg::ValidateCurrentPage() {
    const bool ok = ValidatePage(CurrentPage());
    UpdatePersonalizeButton();
    return ok;
}

// A number outside the five pages, such as the negative one ShowPage takes during start-up, sets
// no mark and gives false.
bool CPersonalizeDlg::ValidatePage(int page) {
    bool ok = false;
    switch (page) {
        case PAGE_TOKEN:
            ok = ValidateTokenPage();
            break;
        case PAGE_IDENTITY_KEY:
            ok = ValidateIdentityKeyPage();
            break;
        case PAGE_UTILITY_KEY:
            ok = ValidateUtilityKeyPage();
            break;
        case PAGE_IDENTITY_PIN:
            ok = ValidateIdentityPinPage();
            break;
        case PAGE_USER_PIN:
            ok = ValidateUserPinPage();
            break;
        default:
            break;
    }
    return ok;
}

bool CPersonalizeDlg::ValidateTokenPage() {
    // Until the library is initialized nothing is judged: the marks and the hint keep their state,
    // and the page does not pass.
    if (!engine.IsLibraryInitialized()) return false;
    // A reader in the list is not enough; its selection must also have been read. One reader with
    // selectionRead false is passed on as false, just like an empty list.
    const PageVerdict verdict =
        CheckTokenPage(ComboBox(IDC_READERS)->GetCount() > 0 && selectionRead);
    tokenTab.SetError(!verdict.Ok());
    noTokenMark.SetError(verdict.Has(SettingsField::NoToken));
    DescribeProblems(verdict);
    ShowItem(IDC_RETRY_HINT, !verdict.Ok());
    return verdict.Ok();
}

// The rules look at settings, not at the controls, so typed text counts only after ReadSettings.
bool CPersonalizeDlg::ValidateIdentityKeyPage() {
    const PageVerdict verdict = CheckIdentityKeyPage(settings, tokenKind);
    DescribeProblems(verdict);
    return ShowKeyPage(
        verdict, SettingsField::IdentityFile, SettingsField::IdentityPassword,
        {identityPasswordMark, identityFileMark, identityUnpackMark, identityKeyTab});
}

bool CPersonalizeDlg::ValidateUtilityKeyPage() {
    const PageVerdict verdict = CheckUtilityKeyPage(settings, tokenKind);
    // A utility key left out has no unpack failure to keep.
    if (!settings.includeUtilityKey) utilityUnpackMark.SetError(false);
    DescribeProblems(verdict);
    return ShowKeyPage(verdict, SettingsField::UtilityFile, SettingsField::UtilityPassword,
                       {utilityPasswordMark, utilityFileMark, utilityUnpackMark, utilityKeyTab});
}

// Each mark is set from the verdict in both directions, so a corrected field loses its mark on the
// next check. The length rules also depend on the two records read from the token.
bool CPersonalizeDlg::ValidateIdentityPinPage() {
    const PageVerdict verdict =
        CheckIdentityPinPage(settings, tokenKind, PinLengthsOf(ztisRecord, spifRecord));
    initialIdentityPinMark.SetError(verdict.Has(SettingsField::IdentityPin));
    identitySoPinMark.SetError(verdict.Has(SettingsField::IdentitySoPin));
    identityLengthMark.SetError(verdict.Has(SettingsField::IdentityLength));
    // Mark and rule are found by the same zero-based index; fields beyond the chosen count are
    // visited too, so that an old mark on them can go.
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        IdentityUnblockMark(i).SetError(
            verdict.Has(IdentityUnblockField(static_cast<std::size_t>(i))));
    }
    identityPinTab.SetError(!verdict.Ok());
    DescribeProblems(verdict);
    return verdict.Ok();
}

// Works like the identity PIN page, with its own fields; the tab is in error as soon as one
// problem is found, whichever field it belongs to.
bool CPersonalizeDlg::ValidateUserPinPage() {
    const PageVerdict verdict =
        CheckUserPinPage(settings, tokenKind, PinLengthsOf(ztisRecord, spifRecord));
    userPinMark.SetError(verdict.Has(SettingsField::UserPin));
    userSoPinMark.SetError(verdict.Has(SettingsField::UserSoPin));
    userLengthMark.SetError(verdict.Has(SettingsField::UserLength));
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        UserUnblockMark(i).SetError(verdict.Has(UserUnblockField(static_cast<std::size_t>(i))));
    }
    userPinTab.SetError(!verdict.Ok());
    DescribeProblems(verdict);
    return verdict.Ok();
}
