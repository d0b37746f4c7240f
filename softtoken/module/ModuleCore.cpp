/*
 * Carries the module's calls to the contract library and its answers back in plain types. Handles
 * and slots are first narrowed to the library's 32 bits, and a number that does not fit is
 * answered as an unknown one. Calls on objects check the session first, then look the object up in
 * the session's token and apply the login rule. Private keys are built on demand and cached in
 * builtKeys, and each call that can end a login clears out the keys that depended on it. The code
 * takes no lock of its own, so callers must come one at a time, as Guarded makes them.
 */
#include "ModuleCore.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "ObjectTemplate.h"
#include "RsaKey.h"
#include "SimConstants.h"
#include "SimLibrary.h"
#include "TokenRecords.h"

namespace {

// How long opening a session waits for another process that holds the token, and how often it
// looks again: a client's short run passes, a program that keeps its sessions open does not.
constexpr auto HOLD_WAIT = std::chrono::seconds(5);
// With five seconds of waiting this gives at most about 250 further looks.
constexpr auto HOLD_POLL = std::chrono::milliseconds(20);

// A standard handle or slot the contract's 32-bit numbers cannot hold names nothing here.
std::optional<CK_ULONG> Narrow(ModuleUlong value) {
    // Without this check a cast would drop the high bits: 0x100000000 would become 0 and could
    // name a real slot.
    if (value > std::numeric_limits<CK_ULONG>::max()) return std::nullopt;
    return static_cast<CK_ULONG>(value);
}

// N is deduced from both sides, so a field whose size differs from the standard's does not
// compile. The fields have a fixed width and no terminator, so all N bytes are copied.
template <std::size_t N>
void CopyField(std::array<std::uint8_t, N>& to, const CK_CHAR (&from)[N]) {
    std::memcpy(to.data(), from, N);
}

ModuleVersion VersionOf(const CK_VERSION& version) {
    return {version.major, version.minor};
}

bool IsVisible(const StoredObject& object, bool userLoggedIn) {
    return userLoggedIn || !IsPrivateObject(object);
}

// The pointer leads into the token's own list, so it must not be kept beyond the current call.
const StoredObject* FindObject(const VirtualToken& token, CK_OBJECT_HANDLE handle) {
    const auto found = std::find_if(token.objects.begin(), token.objects.end(),
                                    [handle](const StoredObject& o) { return o.handle == handle; });
    return found == token.objects.end() ? nullptr : &*found;
}

// An object that lacks either attribute is no key to this test, so the values are read only once
// both are known to exist.
bool IsRsaPrivateKey(const StoredObject& object) {
    const StoredAttribute* objectClass = object.Find(CKA_CLASS);
    const StoredAttribute* keyType = object.Find(CKA_KEY_TYPE);
    return objectClass && keyType && UlongValue(objectClass->value) == CKO_PRIVATE_KEY &&
           UlongValue(keyType->value) == CKK_RSA;
}

}  // namespace

CModuleCore::CModuleCore(std::unique_ptr<CSimLibrary> tokens) : library(std::move(tokens)) {}

// Defined here and not in the header, because unique_ptr needs the complete CSimLibrary to delete
// it and the header only declares the class.
CModuleCore::~CModuleCore() = default;

std::unique_ptr<CModuleCore> CModuleCore::Open() {
    auto tokens = std::make_unique<CSimLibrary>(CStatePaths::FromEnvironment());
    if (!tokens->CheckStateFolders()) return nullptr;
    // The constructor is private, which make_unique cannot reach, hence the plain new.
    return std::unique_ptr<CModuleCore>(new CModuleCore(std::move(tokens)));
}

void CModuleCore::BeginCall() {
    library->BeginCall();
}

// Asks twice, first for the count and then for the slots. The list is cut to the second count, and
// slots stays untouched when either call fails.
ModuleUlong CModuleCore::SlotList(std::vector<ModuleUlong>& slots) {
    CK_ULONG count = 0;
    if (const CK_RV rv = library->GetSlotList(nullptr, &count); rv != CKR_OK) return rv;
    std::vector<CK_SLOT_ID> found(count);
    if (const CK_RV rv = library->GetSlotList(found.data(), &count); rv != CKR_OK) return rv;
    slots.assign(found.begin(), found.begin() + count);
    return CKR_OK;
}

ModuleUlong CModuleCore::SlotInfo(ModuleUlong slotId, ModuleSlotInfo& info) {
    const auto slot = Narrow(slotId);
    if (!slot) return CKR_SLOT_ID_INVALID;
    CK_SLOT_INFO answer{};
    if (const CK_RV rv = library->GetSlotInfo(*slot, &answer); rv != CKR_OK) return rv;
    CopyField(info.description, answer.slotDescription);
    CopyField(info.manufacturer, answer.manufacturerID);
    info.flags = answer.flags;
    info.hardware = VersionOf(answer.hardwareVersion);
    info.firmware = VersionOf(answer.firmwareVersion);
    return CKR_OK;
}

ModuleUlong CModuleCore::TokenInfo(ModuleUlong slotId, ModuleTokenInfo& info) {
    const auto slot = Narrow(slotId);
    if (!slot) return CKR_SLOT_ID_INVALID;
    CK_TOKEN_INFO answer{};
    if (const CK_RV rv = library->GetTokenInfo(*slot, &answer); rv != CKR_OK) return rv;
    CopyField(info.label, answer.label);
    CopyField(info.manufacturer, answer.manufacturerID);
    CopyField(info.model, answer.model);
    CopyField(info.serial, answer.serialNumber);
    info.flags = answer.flags;
    info.sessionCount = answer.ulSessionCount;
    info.rwSessionCount = answer.ulRwSessionCount;
    info.maxPinLen = answer.ulMaxPinLen;
    info.minPinLen = answer.ulMinPinLen;
    info.hardware = VersionOf(answer.hardwareVersion);
    info.firmware = VersionOf(answer.firmwareVersion);
    return CKR_OK;
}

// Only CKR_SESSION_EXISTS is worth waiting for; any other result, good or bad, is returned at
// once. The deadline uses the steady clock, so setting the system's time neither shortens nor
// stretches the wait. session is written only on success.
ModuleUlong CModuleCore::OpenSession(ModuleUlong slotId, bool readWrite, ModuleUlong& session) {
    const auto slot = Narrow(slotId);
    if (!slot) return CKR_SLOT_ID_INVALID;
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    const auto giveUp = std::chrono::steady_clock::now() + HOLD_WAIT;
    CK_SESSION_HANDLE handle = 0;
    CK_RV rv = library->OpenSession(*slot, flags, &handle);
    while (rv == CKR_SESSION_EXISTS && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(HOLD_POLL);
        // The other process may have changed the token's files while it held them, so the library
        // must begin afresh before each new try.
        library->BeginCall();
        rv = library->OpenSession(*slot, flags, &handle);
    }
    if (rv == CKR_OK) session = handle;
    return rv;
}

// The cleanup also runs when closing failed. That costs nothing, since it drops only keys whose
// slot has no logged-in user.
ModuleUlong CModuleCore::CloseSession(ModuleUlong session) {
    const auto handle = Narrow(session);
    const CK_RV rv = handle ? library->CloseSession(*handle) : CKR_SESSION_HANDLE_INVALID;
    ForgetKeysWithoutLogin();
    return rv;
}

ModuleUlong CModuleCore::CloseAllSessions(ModuleUlong slotId) {
    const auto slot = Narrow(slotId);
    const CK_RV rv = slot ? library->CloseAllSessions(*slot) : CKR_SLOT_ID_INVALID;
    ForgetKeysWithoutLogin();
    return rv;
}

// Asks the library about every cached key instead of being told which login ended, so it serves
// closing one session, closing all and logging out alike. Keys of other tokens with a login stay.
void CModuleCore::ForgetKeysWithoutLogin() {
    std::erase_if(builtKeys, [this](const BuiltKey& built) {
        return !library->UserKey(static_cast<CK_SLOT_ID>(built.slotId));
    });
}

// Other methods use this as their session check: once it succeeds, the handle is known to fit 32
// bits, and so they may cast it without narrowing it again. The login is read from the slot, so
// all sessions on one token share it.
ModuleUlong CModuleCore::SessionState(ModuleUlong session, ModuleSessionState& state) {
    const auto handle = Narrow(session);
    const auto slot = handle ? library->SlotOfSession(*handle) : std::nullopt;
    if (!slot) return CKR_SESSION_HANDLE_INVALID;
    state.slotId = *slot;
    state.readWrite = library->IsReadWrite(*handle);
    state.userLoggedIn = library->UserKey(*slot).has_value();
    return CKR_OK;
}

ModuleUlong CModuleCore::LoginUser(ModuleUlong session, ModuleBytes pin) {
    const auto handle = Narrow(session);
    return handle ? library->Login(*handle, CKU_USER, pin) : CKR_SESSION_HANDLE_INVALID;
}

ModuleUlong CModuleCore::Logout(ModuleUlong session) {
    const auto handle = Narrow(session);
    const CK_RV rv = handle ? library->Logout(*handle) : CKR_SESSION_HANDLE_INVALID;
    ForgetKeysWithoutLogin();
    return rv;
}

ModuleUlong CModuleCore::SetUserPin(ModuleUlong session, ModuleBytes oldPin, ModuleBytes newPin) {
    const auto handle = Narrow(session);
    return handle ? library->SetPin(*handle, oldPin, newPin) : CKR_SESSION_HANDLE_INVALID;
}

// The handles are cleared only after both checks, so a failed call leaves the caller's list as it
// was.
ModuleUlong CModuleCore::Objects(ModuleUlong session, std::vector<ModuleUlong>& handles) {
    ModuleSessionState state;
    if (const ModuleUlong rv = SessionState(session, state); rv != CKR_OK) return rv;
    const VirtualToken* token = nullptr;
    if (const CK_RV rv = library->SessionToken(static_cast<CK_SESSION_HANDLE>(session), token);
        rv != CKR_OK) {
        return rv;
    }
    handles.clear();
    for (const auto& object : token->objects) {
        if (IsVisible(object, state.userLoggedIn)) handles.push_back(object.handle);
    }
    return CKR_OK;
}

// An object that does not exist and one that is hidden until login give the same answer, CKR_OK
// with no attributes. The caller cannot tell from it that a private object is there.
ModuleUlong CModuleCore::Attributes(ModuleUlong session, ModuleUlong object,
                                    std::optional<StoredAttributes>& attributes) {
    attributes.reset();
    ModuleSessionState state;
    if (const ModuleUlong rv = SessionState(session, state); rv != CKR_OK) return rv;
    const VirtualToken* token = nullptr;
    if (const CK_RV rv = library->SessionToken(static_cast<CK_SESSION_HANDLE>(session), token);
        rv != CKR_OK) {
        return rv;
    }
    const auto handle = Narrow(object);
    const StoredObject* found = handle ? FindObject(*token, *handle) : nullptr;
    if (found == nullptr || !IsVisible(*found, state.userLoggedIn)) return CKR_OK;
    StoredAttributes views;
    for (const auto& attribute : found->attributes) {
        // The view borrows the token's bytes instead of copying them, so the caller must finish
        // with it before the next call on the core.
        views.push_back({attribute.type, attribute.value, attribute.sealed});
    }
    attributes = std::move(views);
    return CKR_OK;
}

// A missing login is an error, but an unsuitable object is not: it gives CKR_OK with a null key,
// so callers must test both. The login is checked before the object is looked up.
ModuleUlong CModuleCore::PrivateKey(ModuleUlong session, ModuleUlong object, ModuleKey& key) {
    key.reset();
    ModuleSessionState state;
    if (const ModuleUlong rv = SessionState(session, state); rv != CKR_OK) return rv;
    const auto userKey = library->UserKey(static_cast<CK_SLOT_ID>(state.slotId));
    if (!userKey) return CKR_USER_NOT_LOGGED_IN;
    const VirtualToken* token = nullptr;
    if (const CK_RV rv = library->SessionToken(static_cast<CK_SESSION_HANDLE>(session), token);
        rv != CKR_OK) {
        return rv;
    }
    const auto handle = Narrow(object);
    const StoredObject* found = handle ? FindObject(*token, *handle) : nullptr;
    if (found == nullptr || !IsRsaPrivateKey(*found)) return CKR_OK;
    const StoredAttribute* exponent = found->Find(CKA_PRIVATE_EXPONENT);
    if (exponent == nullptr) return CKR_OK;
    // Slot and handle alone are not enough, because a new personalization may reuse them for
    // another key. The sealed exponent tells the two apart.
    const auto built = std::find_if(builtKeys.begin(), builtKeys.end(), [&](const BuiltKey& b) {
        return b.slotId == state.slotId && b.object == object &&
               b.sealedExponent == exponent->value;
    });
    if (built == builtKeys.end()) {
        std::string problem;
        ModuleKey made = RsaKeyFromObject(*found, *userKey, problem);
        // The user's key opens every value the user sealed: a key that does not open is damage.
        if (!made) return CKR_DEVICE_ERROR;
        // An entry for the same object with an older exponent can never match again, so it goes
        // before the new one is added.
        std::erase_if(builtKeys, [&](const BuiltKey& b) {
            return b.slotId == state.slotId && b.object == object;
        });
        builtKeys.push_back({state.slotId, object, exponent->value, std::move(made)});
        // The second pass finds the entry just added and hands it out below, so the recursion goes
        // one level deep and there is a single place that shares a key.
        return PrivateKey(session, object, key);
    }
    // The caller gets a reference of its own, so a logout that empties the cache does not free a
    // key still in use. The count must go up before reset takes the pointer, or the key would be
    // freed once too often.
    if (EVP_PKEY_up_ref(built->key.get()) != 1) return CKR_HOST_MEMORY;
    key.reset(built->key.get());
    return CKR_OK;
}
