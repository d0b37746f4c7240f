// The handlers of the pages' controls: field edits, the two switches, the two counts and the
// tab change.

#include "CheckBox.h"
#include "PageControls.h"
#include "PersonalizeDlg.h"

namespace {

// Typing in a file or password field clears its marks; the tab keeps its frown while the other
// field of the page is still marked.
void ClearKeyFieldMarks(CControlGroup& edited, CControlGroup& unpack, const CControlGroup& other,
                        CControlGroup& tab) {
    edited.SetError(false);
    unpack.SetError(false);
    if (!other.IsInError()) tab.SetError(false);
}

}  // namespace

void CPersonalizeDlg::OnFieldEdited() {
    ReadSettings();
    ValidateCurrentPage();
}

void CPersonalizeDlg::OnIdentityFileChange() {
    ClearKeyFieldMarks(identityFileMark, identityUnpackMark, identityPasswordMark, identityKeyTab);
    UpdatePersonalizeButton();
}

void CPersonalizeDlg::OnIdentityPasswordChange() {
    ClearKeyFieldMarks(identityPasswordMark, identityUnpackMark, identityFileMark, identityKeyTab);
    UpdatePersonalizeButton();
}

void CPersonalizeDlg::OnUtilityFileChange() {
    ClearKeyFieldMarks(utilityFileMark, utilityUnpackMark, utilityPasswordMark, utilityKeyTab);
    UpdatePersonalizeButton();
}

void CPersonalizeDlg::OnUtilityPasswordChange() {
    ClearKeyFieldMarks(utilityPasswordMark, utilityUnpackMark, utilityFileMark, utilityKeyTab);
    UpdatePersonalizeButton();
}

void CPersonalizeDlg::OnIdentityCountChange() {
    const bool read = ReadSettings();
    ValidateCurrentPage();
    if (!read) return;
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        EnableItem(IDC_IDENTITY_UNBLOCK_PIN1 + i, settings.identityUnblockCount >= i + 1);
    }
    EnableItem(IDC_IDENTITY_BAD_PIN_LABEL, settings.identityUnblockCount > 0);
    EnableItem(IDC_IDENTITY_BAD_PIN_LIMIT, settings.identityUnblockCount > 0);
}

void CPersonalizeDlg::OnUserCountChange() {
    const bool read = ReadSettings();
    ValidateCurrentPage();
    if (!read) return;
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        EnableItem(IDC_USER_UNBLOCK_PIN1 + i, settings.userUnblockCount >= i + 1);
    }
    EnableItem(IDC_USER_BAD_PIN_LABEL, settings.userUnblockCount > 0);
    // The token's own bad-PIN limit is not the operator's to change.
    EnableItem(IDC_USER_BAD_PIN_LIMIT,
               !HasKind(TOKEN_KIND_TOKEN_POLICY) && settings.userUnblockCount > 0);
}

bool CPersonalizeDlg::OnCountDeltaPos() {
    const bool read = ReadSettings();
    ValidateCurrentPage();
    return !read;
}

void CPersonalizeDlg::OnIncludeUtilityKey() {
    ReadSettings();
    settings.includeUtilityKey = !settings.includeUtilityKey;
    CheckBox(IDC_INCLUDE_UTILITY_KEY)->SetCheck(settings.includeUtilityKey ? 1 : 0);
    for (const int id : UTILITY_KEY_FILE_CONTROLS) EnableItem(id, settings.includeUtilityKey);
    WriteSettings();
    ValidateUtilityKeyPage();
    UpdatePersonalizeButton();
}

void CPersonalizeDlg::OnAllowUserUnblocking() {
    settings.allowUserUnblocking = !settings.allowUserUnblocking;
    CheckBox(IDC_ALLOW_USER_UNBLOCKING)->SetCheck(settings.allowUserUnblocking ? 1 : 0);
    ReadSettings();
    SetupUserPinPage(HasKind(TOKEN_KIND_TOKEN_POLICY), TokenMinPinLen(), TokenMaxPinLen(),
                     TokenBadPinLimit());
    ValidateUserPinPage();
    UpdatePersonalizeButton();
}

bool CPersonalizeDlg::OnTabChanging() {
    const bool read = ReadSettings();
    // Errors on the page being left only show as marks; only a field that cannot be read keeps
    // the operator on it.
    ValidateCurrentPage();
    return !read;
}

void CPersonalizeDlg::OnTabChange() {
    ShowPage(CurrentPage());
}
