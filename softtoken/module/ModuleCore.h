#pragma once

// The standard module's way into the software token. The module's entry points are declared by
// the standard's header, with a CK_ULONG of the host's word size; the token's model speaks the
// contract's 32-bit one. The two sets of declarations cannot meet in one translation unit, so
// they meet here, in plain types: codes, handles and attribute types keep the standard's numbers.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "OpenSslPtr.h"

class CSimLibrary;

using ModuleUlong = unsigned long;
using ModuleBytes = std::span<const std::uint8_t>;
using ModuleKey = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;

struct ModuleVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
};

struct ModuleSlotInfo {
    std::array<std::uint8_t, 64> description{};
    std::array<std::uint8_t, 32> manufacturer{};
    ModuleUlong flags = 0;
    ModuleVersion hardware;
    ModuleVersion firmware;
};

// What the token tells of itself; the fields the module answers for every token are left out.
struct ModuleTokenInfo {
    std::array<std::uint8_t, 32> label{};
    std::array<std::uint8_t, 32> manufacturer{};
    std::array<std::uint8_t, 16> model{};
    std::array<std::uint8_t, 16> serial{};
    ModuleUlong flags = 0;
    ModuleUlong sessionCount = 0;
    ModuleUlong rwSessionCount = 0;
    ModuleUlong maxPinLen = 0;
    ModuleUlong minPinLen = 0;
    ModuleVersion hardware;
    ModuleVersion firmware;
};

struct ModuleSessionState {
    ModuleUlong slotId = 0;
    bool readWrite = false;
    bool userLoggedIn = false;
};

// One attribute as the token keeps it: a number in the contract's four bytes, a secret value
// only as the mark that it is sealed. The value stays valid until the next call on the core.
struct StoredAttributeView {
    ModuleUlong type = 0;
    ModuleBytes value;
    bool sealed = false;
};
using StoredAttributes = std::vector<StoredAttributeView>;

// The software token's library state for the module: sessions, logins and counted PIN tries are
// the contract library's own, over the same store and slot locks.
class CModuleCore {
public:
    // The tokens of the state folder the environment names; nothing when that folder is refused
    // (a relative home, or a folder another user could change).
    static std::unique_ptr<CModuleCore> Open();
    ~CModuleCore();
    CModuleCore(const CModuleCore&) = delete;
    CModuleCore& operator=(const CModuleCore&) = delete;

    // Each call sees the tokens as their files are when it begins.
    void BeginCall();

    ModuleUlong SlotList(std::vector<ModuleUlong>& slots);
    ModuleUlong SlotInfo(ModuleUlong slotId, ModuleSlotInfo& info);
    ModuleUlong TokenInfo(ModuleUlong slotId, ModuleTokenInfo& info);

    // The first session on a token holds its lock for this process, as the contract library's
    // does; another process's hold is waited out for a while. CKR_SESSION_EXISTS when it stays.
    ModuleUlong OpenSession(ModuleUlong slotId, bool readWrite, ModuleUlong& session);
    ModuleUlong CloseSession(ModuleUlong session);
    ModuleUlong CloseAllSessions(ModuleUlong slotId);
    ModuleUlong SessionState(ModuleUlong session, ModuleSessionState& state);

    // The user's login and PIN change, each a counted try of the user PIN.
    ModuleUlong LoginUser(ModuleUlong session, ModuleBytes pin);
    ModuleUlong Logout(ModuleUlong session);
    ModuleUlong SetUserPin(ModuleUlong session, ModuleBytes oldPin, ModuleBytes newPin);

    // The token objects the session may see, the user's private ones only after the login.
    ModuleUlong Objects(ModuleUlong session, std::vector<ModuleUlong>& handles);
    // The attributes of one object the session may see; nothing when it may not see it.
    ModuleUlong Attributes(ModuleUlong session, ModuleUlong object,
                           std::optional<StoredAttributes>& attributes);
    // The RSA key of a private key object, its components opened with the logged-in user's key;
    // null when the object is no private key the user can use.
    ModuleUlong PrivateKey(ModuleUlong session, ModuleUlong object, ModuleKey& key);

private:
    // A private key built once for the logged-in user: OpenSSL readies a key for signing at its
    // first use, which costs about half a signature more when every operation builds it anew.
    // Known by its object and its sealed exponent, which a new personalization seals afresh.
    struct BuiltKey {
        ModuleUlong slotId = 0;
        ModuleUlong object = 0;
        std::vector<std::uint8_t> sealedExponent;
        ModuleKey key;
    };

    explicit CModuleCore(std::unique_ptr<CSimLibrary> tokens);
    // The built keys go with the user's login on their token.
    void ForgetKeysWithoutLogin();

    std::unique_ptr<CSimLibrary> library;
    std::vector<BuiltKey> builtKeys;
};
