/*
 * Checks a run's PINs in memory and then initializes the token with them. CheckPinsBeforeWriting
 * lists the PINs with their allowed lengths and stops at the first one that does not fit.
 * InitTokenAndPins works through a fixed order of library calls: clear old sessions, try one,
 * initialize, open again, log in as SO, set the user PIN, log out. Both return false with a text
 * in message on failure, and a successful initialization leaves its session open for the caller.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FormatText.h"
#include "TokenEngine.h"

namespace {

// Equals the size of CK_TOKEN_INFO's label; C_InitToken takes no length for it, so the buffer must
// be filled to this size.
constexpr std::size_t TOKEN_LABEL_FIELD_SIZE = 32;

// One PIN the run sets or stores, and the lengths it may have.
struct PinToCheck {
    std::string name;
    // A reference, so that listing a PIN makes no second copy of the secret; an entry must not
    // outlive the PIN it points to.
    const CSecretText& pin;
    std::size_t minLength;
    std::size_t maxLength;
};

// Returns an empty string when the PIN fits. The text gives the name and the length but never the
// PIN: 3 characters with limits 4 to 8 gives "the User PIN has 3 characters, needs 4 to 8".
std::string PinProblem(const PinToCheck& check) {
    const std::size_t length = check.pin.Size();
    if (check.pin.View().find(' ') != std::string_view::npos) {
        return "the " + check.name + " contains a blank";
    }
    if (length >= check.minLength && length <= check.maxLength) return {};
    return "the " + check.name + " has " + std::to_string(length) + " characters, needs " +
           std::to_string(check.minLength) + " to " + std::to_string(check.maxLength);
}

// A PIN file's PIN and its unblocking PINs, when the file is written.
void AddPinFile(std::vector<PinToCheck>& pins, std::int32_t count, const PinToCheck& pin,
                const std::array<CSecretText, CTokenEngine::UNBLOCK_PIN_SLOTS>& unblockPins,
                const std::string& unblockName) {
    // A negative count means the file is not written, so its PINs are not checked. Zero still
    // checks the file's main PIN.
    if (count < 0) return;
    pins.push_back(pin);
    // The count is cut to the array's size, so a larger one cannot index past the slots.
    const auto rows = std::min(static_cast<std::size_t>(count), unblockPins.size());
    for (std::size_t i = 0; i < rows; ++i) {
        pins.push_back(
            {unblockName + std::to_string(i + 1), unblockPins[i], pin.minLength, pin.maxLength});
    }
}

// A PIN longer than its digest's field would be cut short there, and so never match.
std::size_t Highest(std::int64_t maxLength) {
    return maxLength <= 0 ? CTokenEngine::DIGEST_SIZE
                          : std::min<std::size_t>(static_cast<std::size_t>(maxLength),
                                                  CTokenEngine::DIGEST_SIZE);
}

// A negative minimum becomes 0 first; cast directly, -1 would turn into a huge unsigned value that
// no PIN could reach.
std::size_t Lowest(std::int64_t minLength) {
    return static_cast<std::size_t>(std::max<std::int64_t>(minLength, 0));
}

}  // namespace

bool CTokenEngine::CheckPinsBeforeWriting(std::string& message) const {
    // At least 1, so an empty SO or user PIN is refused even when the token gives no minimum.
    const std::size_t tokenMin = std::max<std::size_t>(tokenPinLengths.minLength, 1);
    const std::size_t tokenMax = Highest(tokenPinLengths.maxLength);
    std::vector<PinToCheck> pins = {{"SO PIN", soPin, tokenMin, tokenMax},
                                    {"User PIN", userPin, tokenMin, tokenMax}};
    // The user PIN is listed a second time here, since its PIN file may have narrower limits than
    // the token.
    AddPinFile(pins, userUnblockCount,
               {"User PIN", userPin, Lowest(userMinPinLen), Highest(userMaxPinLen)},
               userUnblockPins, "User PIN Unblocking PIN ");
    AddPinFile(pins, identityUnblockCount,
               {"Initial Identity Key PIN", identityPin, Lowest(identityMinPinLen),
                Highest(identityMaxPinLen)},
               identityUnblockPins, "Identity Key Unblocking PIN ");
    // List order decides which problem is reported: the SO PIN comes first and the identity
    // unblocking PINs last.
    for (const PinToCheck& check : pins) {
        if (std::string problem = PinProblem(check); !problem.empty()) {
            message = "Nothing was written to the token: " + problem + ".";
            return false;
        }
    }
    return true;
}

void CTokenEngine::WipePins() {
    for (CSecretText* pin : {&soPin, &userPin, &identityPin}) pin->Clear();
    for (CSecretText& pin : identityUnblockPins) pin.Clear();
    for (CSecretText& pin : userUnblockPins) pin.Clear();
}

// The format must hold exactly one %s, which takes the text of rv. The constant false lets a
// caller set the message and leave in one statement.
bool CTokenEngine::Fail(std::string& message, const char* format, CK_RV rv) {
    message = FormatText(format, ReturnCodeText(rv));
    return false;
}

bool CTokenEngine::InitTokenAndPins(std::string& message, CK_SLOT_ID slotId,
                                    CK_SESSION_HANDLE& session) {
    constexpr CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    // The standard refuses C_InitToken while a session is open on the token.
    lib->C_CloseAllSessions(slotId);

    // This trial session makes a slot that cannot open one fail before C_InitToken has changed the
    // token.
    CK_RV rv = lib->C_OpenSession(slotId, flags, nullptr, nullptr, &session);
    if (rv != CKR_OK) return Fail(message, "Unable to open cryptoki session %s", rv);
    rv = lib->C_CloseSession(session);
    // Reset before rv is tested, so the caller is not left with the old handle even if closing
    // failed.
    session = NO_SESSION;
    if (rv != CKR_OK) return Fail(message, "Error closing cryptoki session %s", rv);

    // The label field of the standard: space-filled, no terminator, so the token keeps its label.
    CK_CHAR label[TOKEN_LABEL_FIELD_SIZE];
    std::memset(label, ' ', sizeof(label));
    // A label over 32 bytes is cut; "LAB" gives three letters and 29 blanks.
    std::memcpy(label, tokenLabel.data(), std::min(tokenLabel.size(), sizeof(label)));
    rv = lib->C_InitToken(slotId, PinBytes(soPin), PinLength(soPin), label);
    // Set after both calls that present the SO PIN, and before the return, so a caller can tell a
    // wrong PIN from another failure.
    soPinRefused = rv == CKR_PIN_INCORRECT;
    if (rv != CKR_OK) return Fail(message, "Unable to initialize token %s", rv);

    // From here on a failure returns with this session still open and its handle in session.
    rv = lib->C_OpenSession(slotId, flags, nullptr, nullptr, &session);
    if (rv != CKR_OK) return Fail(message, "Unable to open cryptoki session %s", rv);
    rv = lib->C_Login(session, CKU_SO, PinBytes(soPin), PinLength(soPin));
    soPinRefused = rv == CKR_PIN_INCORRECT;
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
        return Fail(message, "Unable to login as SO %s", rv);
    }

    rv = lib->C_InitPIN(session, PinBytes(userPin), PinLength(userPin));
    // A token that already holds a user PIN gets it replaced through C_SetPIN, with no old PIN,
    // under the SO login. The result overwrites rv, so the test below covers both ways.
    if (rv == CKR_ZT_USER_PIN_ALREADY_INITIALIZED) {
        rv = lib->C_SetPIN(session, nullptr, 0, PinBytes(userPin), PinLength(userPin));
    }
    if (rv != CKR_OK) return Fail(message, "Unable to set Utility PIN %s", rv);

    rv = lib->C_Logout(session);
    if (rv != CKR_OK) return Fail(message, "Unable to logout as SO %s", rv);
    return true;
}
