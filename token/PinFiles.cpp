/*
 * Builds and stores the two PIN files, which share one record layout: a header, the digest of the
 * PIN, then the digests of its unblocking PINs. Two thin methods gather the settings of their file
 * and a common writer does the rest. That writer hashes the PINs on the token, switches to the
 * login allowed to store the file, stores it and logs out. Both files are built in the engine's
 * single pinFileRecord, so they must be written one after the other.
 */
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "TokenEngine.h"

namespace {

constexpr std::size_t PIN_DIGEST_OFFSET = PIN_FILE_HEADER_SIZE;
constexpr std::size_t FIRST_UNBLOCK_DIGEST_OFFSET = PIN_DIGEST_OFFSET + PIN_FILE_DIGEST_SIZE;
constexpr CK_ULONG END_DIGEST_LENGTH = 4;
constexpr CK_BYTE PIN_PAD = ' ';

// The space-padded copy of a PIN, wiped however the digest ends.
struct PaddedPin {
    // PINs shorter than the block are filled up with spaces, so "1234" becomes those four
    // characters followed by spaces to the end. A longer PIN is cut, and characters past the block
    // do not affect the digest.
    explicit PaddedPin(const char* pin) {
        std::memset(bytes, PIN_PAD, sizeof(bytes));
        std::memcpy(bytes, pin, std::min(std::strlen(pin), sizeof(bytes)));
    }
    ~PaddedPin() { OPENSSL_cleanse(bytes, sizeof(bytes)); }
    // A copy would be one more block holding the PIN in plain form, so copying is ruled out.
    PaddedPin(const PaddedPin&) = delete;
    PaddedPin& operator=(const PaddedPin&) = delete;

    CK_BYTE bytes[CTokenEngine::DIGEST_SIZE];
};

// Keeps the lowest eight bits: 8 stays 8, while 258 becomes 2.
CK_BYTE LowByte(std::int32_t value) {
    return static_cast<CK_BYTE>(value & 0xFF);
}

}  // namespace

// What tells the two PIN files apart.
struct CTokenEngine::PinFileValues {
    // Negative means the file is not wanted. Zero still writes a file, with the PIN's digest and
    // no unblocking digests.
    std::int32_t count;
    std::int32_t minPinLen;
    std::int32_t maxPinLen;
    std::int32_t badPinLimit;
    CK_BYTE identityFlag;
    // PINs are held by reference to the engine's members, so filling this struct makes no further
    // copy of a secret.
    const CSecretText& pin;
    const std::array<CSecretText, UNBLOCK_PIN_SLOTS>& unblockPins;
    CK_ULONG which;
    const char* storeFailure;
};

bool CTokenEngine::WriteUserUnblockingPinFile(std::string& message, CK_SESSION_HANDLE session,
                                              bool useCkuSoForPinFiles) {
    const PinFileValues values{.count = userUnblockCount,
                               .minPinLen = userMinPinLen,
                               .maxPinLen = userMaxPinLen,
                               .badPinLimit = userBadPinLimit,
                               .identityFlag = 0,
                               .pin = userPin,
                               .unblockPins = userUnblockPins,
                               .which = PIN_FILE_USER_UNBLOCKING,
                               .storeFailure = "Unable to create User Unblocking PIN file %s"};
    return WritePinFile(message, session, useCkuSoForPinFiles, values);
}

bool CTokenEngine::WriteIdentityPinFile(std::string& message, CK_SESSION_HANDLE session,
                                        bool useCkuSoForPinFiles) {
    const PinFileValues values{.count = identityUnblockCount,
                               .minPinLen = identityMinPinLen,
                               .maxPinLen = identityMaxPinLen,
                               .badPinLimit = identityBadPinLimit,
                               .identityFlag = 1,
                               .pin = identityPin,
                               .unblockPins = identityUnblockPins,
                               .which = PIN_FILE_IDENTITY,
                               .storeFailure = "Unable to create Identrus Identity PIN file %s"};
    return WritePinFile(message, session, useCkuSoForPinFiles, values);
}

bool CTokenEngine::WritePinFile(std::string& message, CK_SESSION_HANDLE session,
                                bool useCkuSoForPinFiles, const PinFileValues& values) {
    // This is a success, not an error, and it returns before the login on the session is touched.
    if (values.count < 0) return true;
    // More than the record holds would overrun it; the settings never give more.
    const int count = std::min<int>(values.count, UNBLOCK_PIN_SLOTS);

    CK_BYTE* record = pinFileRecord.bytes;
    const CK_BYTE badPinLimit = LowByte(values.badPinLimit);
    // The limit is stored three times. With lengths 4 to 8, three unblocking PINs and a limit of
    // 5, the identity header reads 0, 0, 4, 8, 3, 5, 5, 5, 1, 0.
    const CK_BYTE header[PIN_FILE_HEADER_SIZE] = {0,
                                                  0,
                                                  LowByte(values.minPinLen),
                                                  LowByte(values.maxPinLen),
                                                  LowByte(count),
                                                  badPinLimit,
                                                  badPinLimit,
                                                  badPinLimit,
                                                  values.identityFlag,
                                                  0};
    std::memcpy(record, header, sizeof(header));

    if (!DigestPin(message, session, values.pin.Text(), record + PIN_DIGEST_OFFSET)) return false;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        // Unblocking digests follow the PIN's digest without gaps: the first starts one digest
        // after PIN_DIGEST_OFFSET, the second two digests after it.
        CK_BYTE* out = record + FIRST_UNBLOCK_DIGEST_OFFSET + DIGEST_SIZE * i;
        if (!DigestPin(message, session, values.unblockPins[i].Text(), out)) return false;
    }

    // PKCS#11 refuses a login while a different user type is logged in, so the current login has
    // to end first. The result is ignored because there may be none.
    lib->C_Logout(session);
    if (!LoginForPinFile(message, session, useCkuSoForPinFiles)) return false;
    // The number passed counts the PIN's own digest as well: three unblocking PINs give 4.
    CK_RV rv = lib->Z_UPId_SetPIN(session, record, static_cast<CK_ULONG>(count + 1), values.which);
    if (rv != CKR_OK) return Fail(message, values.storeFailure, rv);
    // Noted before the logout, so a failing logout still leaves the stored file on record.
    written.pinFiles.push_back({values.which, count});
    rv = lib->C_Logout(session);
    if (rv != CKR_OK) return Fail(message, "Unable to logout as SO %s", rv);
    return true;
}

bool CTokenEngine::LoginForPinFile(std::string& message, CK_SESSION_HANDLE session,
                                   bool useCkuSoForPinFiles) {
    // The flag changes the user type alone; the SO PIN is presented in both cases.
    const CK_USER_TYPE type = useCkuSoForPinFiles ? CKU_SO : CKU_ZT_PIN_FILE_USER;
    const CK_RV rv = lib->C_Login(session, type, PinBytes(soPin), PinLength(soPin));
    // A login of this type that is already active serves as well as a new one.
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) return true;
    return Fail(message, "Unable to login as SO %s", rv);
}

bool CTokenEngine::DigestPin(std::string& message, CK_SESSION_HANDLE session, const char* pin,
                             CK_BYTE* out) {
    const PaddedPin padded(pin);
    CK_MECHANISM mechanism{CKM_SHA_1, nullptr, 0};
    CK_ULONG length = 0;

    CK_RV rv = lib->C_DigestInit(session, &mechanism);
    if (rv == CKR_OPERATION_ACTIVE) {
        // A digest left open on the session: end it and start once more.
        length = END_DIGEST_LENGTH;
        lib->C_DigestFinal(session, out, &length);
        rv = lib->C_DigestInit(session, &mechanism);
    }
    if (rv != CKR_OK) return Fail(message, "Unable to initialize SHA-1 hash %s", rv);

    // The whole padded block is hashed, not just the PIN's characters, so anything that compares
    // digests has to pad in the same way.
    rv = lib->C_DigestUpdate(session, padded.bytes, sizeof(padded.bytes));
    if (rv != CKR_OK) {
        // The message is set first, from the update's own code; the result of the closing call is
        // dropped.
        Fail(message, "Unable to create SHA-1 hash %s", rv);
        lib->C_DigestFinal(session, out, &length);
        return false;
    }
    // C_DigestFinal reads length as the room in out. The variable may still hold 0 or the smaller
    // value used above, so it is set afresh.
    length = DIGEST_SIZE;
    rv = lib->C_DigestFinal(session, out, &length);
    if (rv != CKR_OK) return Fail(message, "Unable to finalize SHA-1 hash %s", rv);
    return true;
}
