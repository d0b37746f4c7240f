/*
 * Prepares a software token in a temporary state folder and stores an RSA private key in it for a
 * benchmark to sign with. The rig's constructor names the folder in the environment and
 * initialises the slot; StoreKey then sets the user PIN and creates the key object from its RSA
 * components. A failed step stops the ones after it, and token.ready holds the outcome. The rig is
 * a static, so the folder and the token's description last until the program exits.
 */
#include "ModuleBenchToken.h"

#include <stdlib.h>

#include <array>
#include <vector>

#include "BenchPki.h"
#include "DefaultTokens.h"
#include "RsaComponents.h"
#include "SimConstants.h"
#include "SimLibrary.h"
#include "TempDir.h"

namespace {

constexpr CK_SLOT_ID SLOT = 1;
const std::string USER_PIN = "Benchpin7";
const std::string LABEL = "Bench Signer";

ByteView Text(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Returns the number as big-endian bytes without leading zeros, 256 of them for a 2048-bit
// modulus. An empty result means the key lacks the parameter, and StoreKey gives up on it.
SecureBytes Component(EVP_PKEY* key, const char* parameter) {
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, parameter, &number) != 1) return {};
    SecureBytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    BN_clear_free(number);
    return bytes;
}

bool StoreKey(CSimLibrary& library, EVP_PKEY* key) {
    static const CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    static const CK_KEY_TYPE keyType = CKK_RSA;
    static const CK_BBOOL yes = CK_TRUE;
    std::vector<SecureBytes> values;
    std::vector<CK_ATTRIBUTE> attributes = {
        {CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&keyClass), sizeof keyClass},
        {CKA_KEY_TYPE, const_cast<CK_KEY_TYPE*>(&keyType), sizeof keyType},
        {CKA_TOKEN, const_cast<CK_BBOOL*>(&yes), 1},
        {CKA_SIGN, const_cast<CK_BBOOL*>(&yes), 1},
        {CKA_LABEL, const_cast<char*>(LABEL.data()), static_cast<CK_ULONG>(LABEL.size())},
    };
    // The attributes record raw pointers into these buffers. Reserving the full count first means
    // a later push_back cannot relocate elements already pointed to.
    values.reserve(std::size(RSA_COMPONENTS));
    for (const auto& component : RSA_COMPONENTS) {
        values.push_back(Component(key, component.parameter));
        if (values.back().empty()) return false;
        attributes.push_back(
            {component.type, values.back().data(), static_cast<CK_ULONG>(values.back().size())});
    }
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE object = 0;
    // The order follows PKCS #11: only the security officer may set the user PIN, and the two
    // roles cannot be logged in together, hence the logout before the user logs in to create the
    // key.
    const bool stored =
        library.OpenSession(SLOT, CKF_SERIAL_SESSION | CKF_RW_SESSION, &session) == CKR_OK &&
        library.Login(session, CKU_SO, Text(FACTORY_SO_PIN)) == CKR_OK &&
        library.InitPin(session, Text(USER_PIN)) == CKR_OK && library.Logout(session) == CKR_OK &&
        library.Login(session, CKU_USER, Text(USER_PIN)) == CKR_OK &&
        library.CreateObject(session, attributes, &object) == CKR_OK;
    // Runs after a failure too, so no session or login stays open on the slot.
    library.CloseAllSessions(SLOT);
    return stored;
}

class CModuleBenchRig {
public:
    CModuleBenchRig() {
        setenv(CStatePaths::HOME_VARIABLE, home.Path().c_str(), 1);
        CSimLibrary library{CStatePaths(home.Path())};
        // A PKCS #11 label is 32 characters padded with blanks and has no terminator; this one is
        // all blanks.
        std::array<CK_CHAR, 32> label{};
        label.fill(' ');
        token.key = BenchPki::Get().leaf.key.get();
        token.slot = SLOT;
        token.userPin = USER_PIN;
        token.ready = library.CheckStateFolders() &&
                      library.InitToken(SLOT, Text(FACTORY_SO_PIN), label.data()) == CKR_OK &&
                      StoreKey(library, token.key);
    }

    CTempDir home;
    ModuleBenchToken token;
};

}  // namespace

const ModuleBenchToken& GetModuleBenchToken() {
    static CModuleBenchRig rig;
    return rig.token;
}
