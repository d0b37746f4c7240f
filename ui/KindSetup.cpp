// Which controls a token's kind enables, and the token's own PIN policy.

#include <algorithm>

#include "app/PersonalizeDlg.h"

namespace {

constexpr std::int32_t BAD_PIN_LIMIT_LOWEST = 1;
constexpr std::int32_t BAD_PIN_LIMIT_HIGHEST = 15;
constexpr std::int32_t IDENTITY_MIN_PIN_LEN_LOWEST = 6;
constexpr std::int32_t USER_MIN_PIN_LEN_LOWEST = 4;
constexpr std::int32_t PIN_LEN_HIGHEST = 20;

constexpr int IDENTITY_KEY_CONTROLS[] = {
    IDC_IDENTITY_PASSWORD_LABEL, IDC_IDENTITY_FILE_LABEL, IDC_IDENTITY_KEY_CAPTION,
    IDC_IDENTITY_PASSWORD,       IDC_IDENTITY_FILE,       IDC_IDENTITY_BROWSE,
};
constexpr int UTILITY_KEY_CONTROLS[] = {
    IDC_UTILITY_PASSWORD_LABEL, IDC_UTILITY_FILE_LABEL, IDC_UTILITY_KEY_CAPTION,
    IDC_UTILITY_PASSWORD,       IDC_UTILITY_FILE,       IDC_UTILITY_BROWSE,
};

// The token's values brought into the ranges the fields accept.
struct PinPolicy {
    std::int32_t minLength;
    std::int32_t maxLength;
    std::int32_t badPinLimit;
};

PinPolicy Clamped(std::int32_t minLength, std::int32_t maxLength, std::int32_t badPinLimit,
                  std::int32_t lowestMinLength) {
    PinPolicy policy;
    policy.badPinLimit = std::clamp(badPinLimit, BAD_PIN_LIMIT_LOWEST, BAD_PIN_LIMIT_HIGHEST);
    policy.minLength = std::clamp(minLength, lowestMinLength, PIN_LEN_HIGHEST);
    policy.maxLength = std::min(std::max(maxLength, policy.minLength), PIN_LEN_HIGHEST);
    return policy;
}

}  // namespace

bool CPersonalizeDlg::SetupIdentityKeyControls() {
    const bool applies = HasKind(TOKEN_KIND_IDENTITY);
    for (const int id : IDENTITY_KEY_CONTROLS) EnableItem(id, applies);
    return applies;
}

bool CPersonalizeDlg::SetupUtilityKeyControls() {
    EnableItem(IDC_INCLUDE_UTILITY_KEY, HasKind(TOKEN_KIND_IDENTITY));
    const bool on = HasKind(TOKEN_KIND_IDENTITY) && includeUtilityKey;
    for (const int id : UTILITY_KEY_CONTROLS) EnableItem(id, on);
    return on;
}

bool CPersonalizeDlg::SetupIdentityPinPage(bool useTokenPolicy, std::int32_t minLength,
                                           std::int32_t maxLength, std::int32_t badPinLimit) {
    const PinPolicy policy =
        Clamped(minLength, maxLength, badPinLimit, IDENTITY_MIN_PIN_LEN_LOWEST);
    const bool applies = HasKind(TOKEN_KIND_IDENTITY);
    for (const int id : {IDC_IDENTITY_PIN_LABEL, IDC_IDENTITY_SO_PIN, IDC_IDENTITY_PIN,
                         IDC_IDENTITY_SPIN, IDC_IDENTITY_MAX_LABEL, IDC_IDENTITY_MIN_LABEL,
                         IDC_IDENTITY_UNBLOCK_LABEL, IDC_IDENTITY_SO_PIN_LABEL}) {
        EnableItem(id, applies);
    }
    EnableItem(IDC_IDENTITY_BAD_PIN_LABEL, applies && identityUnblockCount > 0);
    if (useTokenPolicy) {
        ReadSettings();
        identityMaxPinLen = static_cast<std::uint32_t>(policy.maxLength);
        identityBadPinLimit = static_cast<std::uint32_t>(policy.badPinLimit);
        identityMinPinLen = static_cast<std::uint32_t>(policy.minLength);
        for (const int id :
             {IDC_IDENTITY_BAD_PIN_LIMIT, IDC_IDENTITY_MIN_PIN_LEN, IDC_IDENTITY_MAX_PIN_LEN}) {
            EnableItem(id, false);
        }
        WriteSettings();
    } else {
        EnableItem(IDC_IDENTITY_BAD_PIN_LIMIT, applies && identityUnblockCount > 0);
        EnableItem(IDC_IDENTITY_MIN_PIN_LEN, applies);
        EnableItem(IDC_IDENTITY_MAX_PIN_LEN, false);
    }
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        EnableItem(IDC_IDENTITY_UNBLOCK_PIN1 + i, applies && identityUnblockCount >= i + 1);
    }
    return applies;
}

bool CPersonalizeDlg::SetupUserPinPage(bool useTokenPolicy, std::int32_t minLength,
                                       std::int32_t maxLength, std::int32_t badPinLimit) {
    const PinPolicy policy = Clamped(minLength, maxLength, badPinLimit, USER_MIN_PIN_LEN_LOWEST);
    const bool applies = !HasKind(TOKEN_KIND_IDENTITY_ONLY);
    for (const int id : {IDC_ALLOW_USER_UNBLOCKING, IDC_USER_SO_PIN_LABEL, IDC_USER_PIN_LABEL,
                         IDC_USER_SO_PIN, IDC_USER_PIN}) {
        EnableItem(id, applies);
    }
    const bool unblocking = applies && allowUserUnblocking;
    EnableItem(IDC_USER_SPIN, unblocking);
    EnableItem(IDC_USER_BAD_PIN_LABEL, unblocking && userUnblockCount > 0);
    for (const int id : {IDC_USER_MAX_LABEL, IDC_USER_MIN_LABEL, IDC_USER_UNBLOCK_LABEL}) {
        EnableItem(id, unblocking);
    }
    if (useTokenPolicy) {
        ReadSettings();
        userMaxPinLen = static_cast<std::uint32_t>(policy.maxLength);
        userBadPinLimit = static_cast<std::uint32_t>(policy.badPinLimit);
        userMinPinLen = static_cast<std::uint32_t>(policy.minLength);
        for (const int id : {IDC_USER_BAD_PIN_LIMIT, IDC_USER_MIN_PIN_LEN, IDC_USER_MAX_PIN_LEN}) {
            EnableItem(id, false);
        }
        WriteSettings();
    } else {
        EnableItem(IDC_USER_BAD_PIN_LIMIT, unblocking && userUnblockCount > 0);
        EnableItem(IDC_USER_MIN_PIN_LEN, unblocking);
        EnableItem(IDC_USER_MAX_PIN_LEN, false);
    }
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        EnableItem(IDC_USER_UNBLOCK_PIN1 + i, unblocking && userUnblockCount >= i + 1);
    }
    return unblocking;
}

void CPersonalizeDlg::ApplyTokenKind(bool useTokenPolicy, std::int32_t minLength,
                                     std::int32_t maxLength, std::int32_t badPinLimit) {
    SetupIdentityKeyControls();
    SetupUtilityKeyControls();
    SetupIdentityPinPage(useTokenPolicy, minLength, maxLength, badPinLimit);
    SetupUserPinPage(useTokenPolicy, minLength, maxLength, badPinLimit);
    ValidateIdentityKeyPage();
    ValidateUtilityKeyPage();
    ValidateIdentityPinPage();
    ValidateUserPinPage();
}
