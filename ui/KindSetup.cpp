// Which controls a token's kind enables, and the token's own PIN policy.

#include "PageControls.h"
#include "PersonalizeDlg.h"
#include "SettingsRules.h"

namespace {

// MIN, MAX and the bad-PIN limit of one PIN page, as fields and as settings.
struct PinBounds {
    int badPinLimitId;
    int minId;
    int maxId;
    // Pointers to members, applied to the dialog handed to SetupPinBounds; one function thus
    // serves both PIN pages.
    std::uint32_t CPersonalizeSettings::*badPinLimit;
    std::uint32_t CPersonalizeSettings::*minLength;
    std::uint32_t CPersonalizeSettings::*maxLength;
    // The values held before a token's policy replaced them; empty while no policy is in force.
    std::optional<PinBoundValues> CPersonalizeDlg::*beforePolicy;
};

constexpr PinBounds IDENTITY_BOUNDS = {
    IDC_IDENTITY_BAD_PIN_LIMIT,
    IDC_IDENTITY_MIN_PIN_LEN,
    IDC_IDENTITY_MAX_PIN_LEN,
    &CPersonalizeSettings::identityBadPinLimit,
    &CPersonalizeSettings::identityMinPinLen,
    &CPersonalizeSettings::identityMaxPinLen,
    &CPersonalizeDlg::identityBoundsBeforePolicy,
};
constexpr PinBounds USER_BOUNDS = {
    IDC_USER_BAD_PIN_LIMIT,
    IDC_USER_MIN_PIN_LEN,
    IDC_USER_MAX_PIN_LEN,
    &CPersonalizeSettings::userBadPinLimit,
    &CPersonalizeSettings::userMinPinLen,
    &CPersonalizeSettings::userMaxPinLen,
    &CPersonalizeDlg::userBoundsBeforePolicy,
};

// The token's policy fills and locks the bounds; otherwise the operator edits MIN, and the
// bad-PIN limit while there are unblocking PINs. MAX is never the operator's.
void SetupPinBounds(CPersonalizeDlg& dlg, const PinBounds& bounds, bool useTokenPolicy,
                    const PinPolicy& policy, bool on, std::int32_t count) {
    std::optional<PinBoundValues>& beforePolicy = dlg.*bounds.beforePolicy;
    if (useTokenPolicy) {
        // Typed text is taken in first; otherwise WriteSettings below would put older values back
        // over it.
        dlg.ReadSettings();
        // Saved only for the first of several policy tokens in a row. With MIN at 6, then policies
        // of 4 and 8, the saved value stays 6; saving again would keep 4, which the operator never
        // chose.
        if (!beforePolicy) {
            beforePolicy =
                PinBoundValues{dlg.settings.*bounds.badPinLimit, dlg.settings.*bounds.minLength,
                               dlg.settings.*bounds.maxLength};
        }
        dlg.settings.*bounds.maxLength = static_cast<std::uint32_t>(policy.maxLength);
        dlg.settings.*bounds.badPinLimit = static_cast<std::uint32_t>(policy.badPinLimit);
        dlg.settings.*bounds.minLength = static_cast<std::uint32_t>(policy.minLength);
        for (const int id : {bounds.badPinLimitId, bounds.minId, bounds.maxId}) {
            dlg.EnableItem(id, false);
        }
        dlg.WriteSettings();
    } else {
        // A token without the policy gets back what the policy of an earlier one overwrote.
        if (beforePolicy) {
            // Edits to the other fields are read in before the write below refreshes the controls;
            // only the three bounds are then replaced.
            dlg.ReadSettings();
            dlg.settings.*bounds.badPinLimit = beforePolicy->badPinLimit;
            dlg.settings.*bounds.minLength = beforePolicy->minLength;
            dlg.settings.*bounds.maxLength = beforePolicy->maxLength;
            // Emptied so that later calls do not overwrite new edits with the old values, and so
            // that the next policy token saves afresh.
            beforePolicy.reset();
            dlg.WriteSettings();
        }
        // With a count of 0 the limit is locked while MIN stays open, since a limit has a use only
        // when there are unblocking PINs.
        dlg.EnableItem(bounds.badPinLimitId, on && count > 0);
        dlg.EnableItem(bounds.minId, on);
        dlg.EnableItem(bounds.maxId, false);
    }
}

// When on is false the fields are all disabled, whatever the count.
void EnableUnblockPins(CPersonalizeDlg& dlg, int firstId, bool on, std::int32_t count) {
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        dlg.EnableItem(firstId + i, on && UnblockPinInUse(count, static_cast<std::size_t>(i)));
    }
}

}  // namespace

// Only enables or disables; whether the controls are visible is decided by ShowPage. The result
// tells whether the page applies to the token.
bool CPersonalizeDlg::SetupIdentityKeyControls() {
    const bool applies = KeyPagesApply(tokenKind);
    for (const int id : IDENTITY_KEY_FILE_CONTROLS) EnableItem(id, applies);
    return applies;
}

// The switch depends on the token's kind alone, the file controls on the switch as well. A utility
// key left out can therefore be switched on again.
bool CPersonalizeDlg::SetupUtilityKeyControls() {
    EnableItem(IDC_INCLUDE_UTILITY_KEY, KeyPagesApply(tokenKind));
    const bool on = UtilityKeyApplies(tokenKind, settings.includeUtilityKey);
    for (const int id : UTILITY_KEY_FILE_CONTROLS) EnableItem(id, on);
    return on;
}

bool CPersonalizeDlg::SetupIdentityPinPage(bool useTokenPolicy, std::int32_t minLength,
                                           std::int32_t maxLength, std::int32_t badPinLimit) {
    // Worked out in every case, but SetupPinBounds uses it only when useTokenPolicy is set.
    const PinPolicy policy = IdentityPagePolicy(minLength, maxLength, badPinLimit);
    const bool applies = KeyPagesApply(tokenKind);
    for (const int id : {IDC_IDENTITY_PIN_LABEL, IDC_IDENTITY_SO_PIN, IDC_IDENTITY_PIN,
                         IDC_IDENTITY_SPIN, IDC_IDENTITY_MAX_LABEL, IDC_IDENTITY_MIN_LABEL,
                         IDC_IDENTITY_UNBLOCK_LABEL, IDC_IDENTITY_SO_PIN_LABEL}) {
        EnableItem(id, applies);
    }
    // The label follows the count even under a token policy, where the limit field itself is
    // locked.
    EnableItem(IDC_IDENTITY_BAD_PIN_LABEL, applies && settings.identityUnblockCount > 0);
    SetupPinBounds(*this, IDENTITY_BOUNDS, useTokenPolicy, policy, applies,
                   settings.identityUnblockCount);
    EnableUnblockPins(*this, IDC_IDENTITY_UNBLOCK_PIN1, applies, settings.identityUnblockCount);
    return applies;
}

bool CPersonalizeDlg::SetupUserPinPage(bool useTokenPolicy, std::int32_t minLength,
                                       std::int32_t maxLength, std::int32_t badPinLimit) {
    const PinPolicy policy = UserPagePolicy(minLength, maxLength, badPinLimit);
    const bool applies = UserPinPageApplies(tokenKind);
    for (const int id : {IDC_ALLOW_USER_UNBLOCKING, IDC_USER_SO_PIN_LABEL, IDC_USER_SO_PIN}) {
        EnableItem(id, applies);
    }
    // The user PIN has a rule of its own, apart from the SO PIN and the switch above, so it need
    // not be enabled together with them.
    for (const int id : {IDC_USER_PIN_LABEL, IDC_USER_PIN}) {
        EnableItem(id, UserPinApplies(tokenKind));
    }
    // The switch controls the rest of the page: the count, the bounds and the unblocking PINs.
    // This is also the result, so a false does not mean that the user PIN is disabled.
    const bool unblocking = UserUnblockingApplies(tokenKind, settings.allowUserUnblocking);
    EnableItem(IDC_USER_SPIN, unblocking);
    EnableItem(IDC_USER_BAD_PIN_LABEL, unblocking && settings.userUnblockCount > 0);
    for (const int id : {IDC_USER_MAX_LABEL, IDC_USER_MIN_LABEL, IDC_USER_UNBLOCK_LABEL}) {
        EnableItem(id, unblocking);
    }
    // Unblocking is passed as on, so without a token policy MIN is locked too when unblocking does
    // not apply.
    SetupPinBounds(*this, USER_BOUNDS, useTokenPolicy, policy, unblocking,
                   settings.userUnblockCount);
    EnableUnblockPins(*this, IDC_USER_UNBLOCK_PIN1, unblocking, settings.userUnblockCount);
    return unblocking;
}

// Called with the token's own limits, which matter only when useTokenPolicy is set. The button is
// not updated here.
void CPersonalizeDlg::ApplyTokenKind(bool useTokenPolicy, std::int32_t minLength,
                                     std::int32_t maxLength, std::int32_t badPinLimit) {
    // The controls are set up before the checks because a token policy, or its withdrawal, changes
    // the PIN bounds in settings, and the checks must judge the new values.
    SetupIdentityKeyControls();
    SetupUtilityKeyControls();
    SetupIdentityPinPage(useTokenPolicy, minLength, maxLength, badPinLimit);
    SetupUserPinPage(useTokenPolicy, minLength, maxLength, badPinLimit);
    ValidateIdentityKeyPage();
    ValidateUtilityKeyPage();
    ValidateIdentityPinPage();
    ValidateUserPinPage();
}
