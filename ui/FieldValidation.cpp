// The page checks: which fields and pages are in error. They set marks and never show a message.

#include <unistd.h>

#include "DropDownList.h"
#include "PersonalizeDlg.h"

namespace {

constexpr std::int32_t SO_PIN_MIN_LEN = 8;
constexpr std::int32_t SO_PIN_MAX_LEN = 20;

bool Readable(const std::string& fileName) {
    return access(fileName.c_str(), R_OK) == 0;
}

// The checks shared by the two key pages.
struct KeyPage {
    const std::string& fileName;
    const std::string& password;
    CControlGroup& passwordMark;
    CControlGroup& fileMark;
    CControlGroup& unpackMark;
    CControlGroup& tab;
};

bool ValidateKeyPage(const KeyPage& page, bool applies) {
    const bool passwordBad = applies && page.password.empty();
    page.passwordMark.SetError(passwordBad);
    const bool fileBad = applies && (page.fileName.empty() || !Readable(page.fileName));
    page.fileMark.SetError(fileBad);
    const bool pageBad = fileBad || passwordBad;
    // An unpack failure is only known from the last personalize command; it stays until then.
    if (pageBad) page.unpackMark.SetError(false);
    page.tab.SetError(pageBad);
    return !pageBad;
}

}  // namespace

bool CPersonalizeDlg::CheckPinField(bool& anyError, bool check, const std::string& pin,
                                    CControlGroup& group, std::int32_t minLength,
                                    std::int32_t maxLength) {
    const auto length = static_cast<std::int64_t>(pin.size());
    // Crossed bounds are the length mark's error; the PIN is then tested for blanks only.
    const bool lengthBad = minLength <= maxLength && (length < minLength || length > maxLength);
    const bool bad = check && (pin.find(' ') != std::string::npos || lengthBad);
    group.SetError(bad);
    if (bad) anyError = true;
    return bad;
}

bool CPersonalizeDlg::ValidateCurrentPage() {
    const bool ok = ValidatePage(CurrentPage());
    UpdatePersonalizeButton();
    return ok;
}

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
    if (!engine.IsLibraryInitialized()) return false;
    const bool noToken = ComboBox(IDC_READERS)->GetCount() <= 0 || !selectionRead;
    tokenTab.SetError(noToken);
    noTokenMark.SetError(noToken);
    ShowItem(IDC_RETRY_HINT, noToken);
    return !noToken;
}

bool CPersonalizeDlg::ValidateIdentityKeyPage() {
    return ValidateKeyPage({identityFileName, identityFilePassword, identityPasswordMark,
                            identityFileMark, identityUnpackMark, identityKeyTab},
                           HasKind(TOKEN_KIND_IDENTITY));
}

bool CPersonalizeDlg::ValidateUtilityKeyPage() {
    if (!includeUtilityKey) {
        for (CControlGroup* group :
             {&utilityFileMark, &utilityPasswordMark, &utilityUnpackMark, &utilityKeyTab}) {
            group->SetError(false);
        }
        return true;
    }
    return ValidateKeyPage({utilityFileName, utilityFilePassword, utilityPasswordMark,
                            utilityFileMark, utilityUnpackMark, utilityKeyTab},
                           HasKind(TOKEN_KIND_IDENTITY));
}

bool CPersonalizeDlg::ValidateIdentityPinPage() {
    const bool applies = HasKind(TOKEN_KIND_IDENTITY);
    bool anyError = applies && identityMinPinLen > identityMaxPinLen;
    identityLengthMark.SetError(anyError);
    const auto minLength = static_cast<std::int32_t>(identityMinPinLen);
    const auto maxLength = static_cast<std::int32_t>(identityMaxPinLen);
    CheckPinField(anyError, applies, identityPin, initialIdentityPinMark, minLength, maxLength);
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        CheckPinField(anyError, applies && identityUnblockCount >= i + 1,
                      identityUnblockPins[static_cast<std::size_t>(i)], IdentityUnblockMark(i),
                      minLength, maxLength);
    }
    CheckPinField(anyError, applies && HasKind(TOKEN_KIND_IDENTITY_ONLY), identitySoPin,
                  identitySoPinMark, SO_PIN_MIN_LEN, SO_PIN_MAX_LEN);
    identityPinTab.SetError(anyError);
    return !anyError;
}

bool CPersonalizeDlg::ValidateUserPinPage() {
    const bool applies = !HasKind(TOKEN_KIND_IDENTITY_ONLY);
    bool anyError = false;
    const auto minLength = static_cast<std::int32_t>(userMinPinLen);
    const auto maxLength = static_cast<std::int32_t>(userMaxPinLen);
    CheckPinField(anyError, applies, userSoPin, userSoPinMark, SO_PIN_MIN_LEN, SO_PIN_MAX_LEN);
    CheckPinField(anyError, applies, userPin, userPinMark, minLength, maxLength);
    const bool unblocking = applies && allowUserUnblocking;
    const bool lengthBad = unblocking && userMinPinLen > userMaxPinLen;
    userLengthMark.SetError(lengthBad);
    if (lengthBad) anyError = true;
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        CheckPinField(anyError, unblocking && userUnblockCount >= i + 1,
                      userUnblockPins[static_cast<std::size_t>(i)], UserUnblockMark(i), minLength,
                      maxLength);
    }
    userPinTab.SetError(anyError);
    return !anyError;
}
