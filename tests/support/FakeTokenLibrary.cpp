/*
 * Acts as a token library held in memory: the constructor fills a function table with the free
 * functions below, and these find their state through the static current pointer. Each of them
 * records its call, lets a scripted result end it early, and otherwise works on the fake's maps of
 * tokens, sessions, logins and digests. Recording has to come first, because it raises the
 * occurrence number that Scripted looks up. A fake must therefore be alive whenever a table
 * function is called.
 */
#include "FakeTokenLibrary.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <iomanip>

CFakeTokenLibrary* CFakeTokenLibrary::current = nullptr;

namespace {

// There is no null check: current is set only between a fake's construction and its destruction.
CFakeTokenLibrary& Fake() {
    return *CFakeTokenLibrary::current;
}

// A null pointer gives no bytes whatever n says, so a call without a PIN is recorded with empty
// data while its length argument still shows what was passed.
std::vector<CK_BYTE> Bytes(const void* p, CK_ULONG n) {
    if (p == nullptr) return {};
    const auto* b = static_cast<const CK_BYTE*>(p);
    return std::vector<CK_BYTE>(b, b + n);
}

// Longer text is cut at size and shorter text is filled up with pad: "Fake" in a field of 32 bytes
// becomes four letters and 28 pad characters.
void PutText(CK_BYTE* dest, std::size_t size, const std::string& text, char pad) {
    std::memset(dest, pad, size);
    // A padded field of the token's records, never a terminated string.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(dest, text.data(), std::min(size, text.size()));
}

// Every entry records first, then answers the script, then behaves like a token.
#define FAKE_SCRIPTED(name) \
    CK_RV scripted = 0;     \
    if (Fake().Scripted(name, scripted)) return scripted;

CK_RV FakeInitialize(void*) {
    Fake().Record("C_Initialize", {});
    FAKE_SCRIPTED("C_Initialize");
    return CKR_OK;
}

CK_RV FakeFinalize(void*) {
    Fake().Record("C_Finalize", {});
    FAKE_SCRIPTED("C_Finalize");
    return CKR_OK;
}

CK_RV FakeGetSlotList(CK_BBOOL present, CK_SLOT_ID* list, CK_ULONG* count) {
    Fake().Record("C_GetSlotList", {present, count ? *count : 0, list ? 1u : 0u});
    FAKE_SCRIPTED("C_GetSlotList");
    const auto& tokens = Fake().tokens;
    const auto n = static_cast<CK_ULONG>(tokens.size());
    // A null list asks only for the count. reportedSlotCount changes this answer alone: with one
    // token and a reported count of 5, the next call with room for 5 still fills one entry and
    // sets the count to 1.
    if (list == nullptr) {
        *count = Fake().reportedSlotCount.value_or(n);
        return CKR_OK;
    }
    // The needed count goes back to the caller, so it can retry with a larger list.
    if (*count < n) {
        *count = n;
        return CKR_BUFFER_TOO_SMALL;
    }
    CK_ULONG i = 0;
    // The map is ordered by slot id, so the ids come out ascending whatever order the tokens were
    // added in.
    for (const auto& [slotId, token] : tokens) list[i++] = slotId;
    *count = n;
    return CKR_OK;
}

CK_RV FakeGetSlotInfo(CK_SLOT_ID slotId, CK_SLOT_INFO* info) {
    Fake().Record("C_GetSlotInfo", {slotId});
    FAKE_SCRIPTED("C_GetSlotInfo");
    auto it = Fake().tokens.find(slotId);
    if (it == Fake().tokens.end()) return CKR_SLOT_ID_INVALID;
    *info = CK_SLOT_INFO{};
    PutText(info->slotDescription, sizeof(info->slotDescription), it->second.description, ' ');
    PutText(info->manufacturerID, sizeof(info->manufacturerID), "Fake", ' ');
    return CKR_OK;
}

CK_RV FakeGetTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO* info) {
    Fake().Record("C_GetTokenInfo", {slotId});
    FAKE_SCRIPTED("C_GetTokenInfo");
    auto it = Fake().tokens.find(slotId);
    // A slot without a token gets a different code here than from FakeGetSlotInfo, which calls the
    // slot id itself invalid.
    if (it == Fake().tokens.end()) return CKR_TOKEN_NOT_PRESENT;
    *info = CK_TOKEN_INFO{};
    PutText(info->label, sizeof(info->label), it->second.label, ' ');
    // The model is filled up with zero bytes, while the label above is padded with spaces, so
    // readers of the two fields have to trim differently.
    PutText(info->model, sizeof(info->model), it->second.model, '\0');
    return CKR_OK;
}

CK_RV FakeOpenSession(CK_SLOT_ID slotId, CK_FLAGS flags, void* app, CK_NOTIFY notify,
                      CK_SESSION_HANDLE* session) {
    Fake().Record("C_OpenSession", {slotId, flags, app ? 1u : 0u, notify ? 1u : 0u});
    FAKE_SCRIPTED("C_OpenSession");
    if (Fake().tokens.count(slotId) == 0) return CKR_SLOT_ID_INVALID;
    *session = Fake().nextSession++;
    // This entry stays after the session closes. That does no harm to lookups, because handles
    // only count up and TokenOfSession checks openSessions first.
    Fake().sessionSlot[*session] = slotId;
    Fake().openSessions.insert(*session);
    // A successful open gets the new handle as a fifth recorded argument; a scripted or refused
    // one keeps four. Nothing else is recorded in between, so the last call is still this one.
    Fake().calls.back().args.push_back(*session);
    return CKR_OK;
}

CK_RV FakeCloseSession(CK_SESSION_HANDLE session) {
    Fake().Record("C_CloseSession", {session});
    FAKE_SCRIPTED("C_CloseSession");
    // Erasing nothing means the handle was unknown or already closed.
    if (Fake().openSessions.erase(session) == 0) return CKR_SESSION_HANDLE_INVALID;
    Fake().loginType.erase(session);
    return CKR_OK;
}

CK_RV FakeCloseAllSessions(CK_SLOT_ID slotId) {
    Fake().Record("C_CloseAllSessions", {slotId});
    FAKE_SCRIPTED("C_CloseAllSessions");
    auto& open = Fake().openSessions;
    // Closes the sessions of this slot only and succeeds even if there are none. The login entry
    // goes first, since the iterator is no longer valid after the erase, which returns the next
    // one to visit.
    for (auto it = open.begin(); it != open.end();) {
        if (Fake().sessionSlot[*it] == slotId) {
            Fake().loginType.erase(*it);
            it = open.erase(it);
        } else {
            ++it;
        }
    }
    return CKR_OK;
}

// The inputs are stored before the script is asked, so a call scripted to fail still shows what it
// was given. The label goes into an attribute of type 0 because data already holds the PIN. The
// FakeToken itself is not changed: later reads still give its old label.
CK_RV FakeInitToken(CK_SLOT_ID slotId, const CK_CHAR* pin, CK_ULONG pinLen, const CK_CHAR* label) {
    auto& call = Fake().Record("C_InitToken", {slotId, pinLen});
    call.data = Bytes(pin, pinLen);
    call.secret = true;
    call.attributes.push_back({0, Bytes(label, 32)});  // the 32-byte label field
    FAKE_SCRIPTED("C_InitToken");
    return CKR_OK;
}

// The PIN is recorded but not compared, so a wrong one must be scripted to fail. A second login on
// the same session replaces the stored user type.
CK_RV FakeLogin(CK_SESSION_HANDLE session, CK_USER_TYPE type, const CK_CHAR* pin, CK_ULONG len) {
    auto& call = Fake().Record("C_Login", {session, type, len});
    call.data = Bytes(pin, len);
    call.secret = true;
    FAKE_SCRIPTED("C_Login");
    if (Fake().openSessions.count(session) == 0) return CKR_SESSION_HANDLE_INVALID;
    Fake().loginType[session] = static_cast<long>(type);
    return CKR_OK;
}

CK_RV FakeLogout(CK_SESSION_HANDLE session) {
    Fake().Record("C_Logout", {session});
    FAKE_SCRIPTED("C_Logout");
    if (Fake().loginType.erase(session) == 0) return CKR_USER_NOT_LOGGED_IN;
    return CKR_OK;
}

CK_RV FakeInitPIN(CK_SESSION_HANDLE session, const CK_CHAR* pin, CK_ULONG len) {
    auto& call = Fake().Record("C_InitPIN", {session, len});
    call.data = Bytes(pin, len);
    call.secret = true;
    FAKE_SCRIPTED("C_InitPIN");
    return CKR_OK;
}

// Only the new PIN's bytes are kept; of the old one the record shows whether it was given and its
// length.
CK_RV FakeSetPIN(CK_SESSION_HANDLE session, const CK_CHAR* oldPin, CK_ULONG oldLen,
                 const CK_CHAR* newPin, CK_ULONG newLen) {
    auto& call = Fake().Record("C_SetPIN", {session, oldPin ? 1u : 0u, oldLen, newLen});
    call.data = Bytes(newPin, newLen);
    call.secret = true;
    FAKE_SCRIPTED("C_SetPIN");
    return CKR_OK;
}

CK_RV FakeDigestInit(CK_SESSION_HANDLE session, const CK_MECHANISM* mechanism) {
    Fake().Record("C_DigestInit", {session, mechanism ? mechanism->mechanism : 0u,
                                   mechanism && mechanism->pParameter ? 1u : 0u,
                                   mechanism ? mechanism->ulParameterLen : 0u});
    FAKE_SCRIPTED("C_DigestInit");
    // Each session can have one digest open. It stays open until FakeDigestFinal hands out the
    // result, and a second init before that is refused. The mechanism is recorded but does not
    // choose the hash, which is SHA-1 in every case.
    if (Fake().digests.count(session)) return CKR_OPERATION_ACTIVE;
    Fake().digests[session] = {};
    return CKR_OK;
}

CK_RV FakeDigestUpdate(CK_SESSION_HANDLE session, const CK_BYTE* part, CK_ULONG len) {
    auto& call = Fake().Record("C_DigestUpdate", {session, len});
    call.data = Bytes(part, len);
    call.secret = true;
    FAKE_SCRIPTED("C_DigestUpdate");
    auto it = Fake().digests.find(session);
    if (it == Fake().digests.end()) return CKR_OPERATION_NOT_INITIALIZED;
    // Parts are only collected here and hashed together at the end, so "ab" followed by "c" gives
    // the same digest as "abc".
    it->second.insert(it->second.end(), part, part + len);
    return CKR_OK;
}

CK_RV FakeDigestFinal(CK_SESSION_HANDLE session, CK_BYTE* digest, CK_ULONG* len) {
    Fake().Record("C_DigestFinal", {session, len ? *len : 0u});
    FAKE_SCRIPTED("C_DigestFinal");
    auto it = Fake().digests.find(session);
    if (it == Fake().digests.end()) return CKR_OPERATION_NOT_INITIALIZED;
    const auto sum = CFakeTokenLibrary::Sha1(it->second);
    // As the standard says: asking for the length, or too small a buffer, leaves the digest
    // active; only a digest that is handed out ends it.
    if (digest == nullptr || *len < sum.size()) {
        *len = static_cast<CK_ULONG>(sum.size());
        return digest == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
    }
    // The result is already in sum, so the collected input can go before the copy.
    Fake().digests.erase(it);
    std::memcpy(digest, sum.data(), sum.size());
    *len = static_cast<CK_ULONG>(sum.size());
    return CKR_OK;
}

// The object is not stored. Its attributes live on in the recorded call, and the caller gets the
// next number as its handle. An attribute with a null value is recorded with no bytes.
CK_RV FakeCreateObject(CK_SESSION_HANDLE session, const CK_ATTRIBUTE* attrs, CK_ULONG count,
                       CK_OBJECT_HANDLE* object) {
    auto& call = Fake().Record("C_CreateObject", {session, count});
    for (CK_ULONG i = 0; i < count; ++i) {
        call.attributes.push_back({attrs[i].type, Bytes(attrs[i].pValue, attrs[i].ulValueLen)});
    }
    FAKE_SCRIPTED("C_CreateObject");
    *object = Fake().nextObject++;
    return CKR_OK;
}

// Success is 1 here and a missing token is 0, the reverse of the CKR_OK convention of the other
// entries. A scripted result is returned unchanged, so scripting 0 reads as a failure.
CK_ULONG FakeGetZtStatus(CK_SLOT_ID slotId, ZtStatusRecord* record) {
    Fake().Record("Z_GetZtStatus2_0", {slotId});
    FAKE_SCRIPTED("Z_GetZtStatus2_0");
    auto it = Fake().tokens.find(slotId);
    if (it == Fake().tokens.end()) return 0;
    *record = ZtStatusRecord{};
    // The version word is stored low byte first: 0x0200 becomes 0x00, then 0x02.
    record->bytes[ZT_STATUS_VERSION_OFFSET] = static_cast<CK_BYTE>(it->second.versionWord & 0xFF);
    record->bytes[ZT_STATUS_VERSION_OFFSET + 1] = static_cast<CK_BYTE>(it->second.versionWord >> 8);
    record->bytes[ZT_STATUS_TYPE_OFFSET] = it->second.typeByte;
    return 1;
}

CK_RV FakeGetZTIS(CK_SESSION_HANDLE session, ZtisRecord* record) {
    Fake().Record("Z_GetZTIS", {session});
    FAKE_SCRIPTED("Z_GetZTIS");
    const FakeToken* token = Fake().TokenOfSession(session);
    // A closed session and an open one whose token was removed both end here.
    if (token == nullptr) return CKR_SESSION_HANDLE_INVALID;
    *record = ZtisRecord{};
    PutText(record->bytes + ZTIS_SERIAL_OFFSET, ZTIS_SERIAL_SIZE, token->serial, ' ');
    record->bytes[ZTIS_MAX_PIN_LEN_OFFSET] = token->maxPinLen;
    return CKR_OK;
}

CK_RV FakeGetSPIF(CK_SESSION_HANDLE session, SpifRecord* record) {
    Fake().Record("Z_GetSPIF", {session});
    FAKE_SCRIPTED("Z_GetSPIF");
    const FakeToken* token = Fake().TokenOfSession(session);
    if (token == nullptr) return CKR_SESSION_HANDLE_INVALID;
    *record = SpifRecord{};
    record->bytes[SPIF_BAD_PIN_LIMIT_OFFSET] = token->badPinLimit;
    record->bytes[SPIF_MIN_PIN_LEN_OFFSET] = token->minPinLen;
    return CKR_OK;
}

CK_RV FakeGetUIS(CK_SESSION_HANDLE session, UisRecord* record) {
    Fake().Record("Z_GetUIS", {session});
    FAKE_SCRIPTED("Z_GetUIS");
    const FakeToken* token = Fake().TokenOfSession(session);
    if (token == nullptr) return CKR_SESSION_HANDLE_INVALID;
    *record = UisRecord{};
    PutText(record->bytes + UIS_LABEL_OFFSET, UIS_LABEL_SIZE, token->label, ' ');
    return CKR_OK;
}

CK_RV FakeUPIdSetPIN(CK_SESSION_HANDLE session, const CK_BYTE* record, CK_ULONG entries,
                     CK_ULONG which) {
    auto& call = Fake().Record("Z_UPId_SetPIN", {session, entries, which});
    // The record's length follows from its entry count: a 10-byte header and 20 bytes each.
    const CK_ULONG length = std::min<CK_ULONG>(10 + 20 * entries, PIN_FILE_RECORD_SIZE);
    // Six entries give 10 + 20 * 6 = 130 bytes, and the cap keeps a large count from reading
    // beyond the record size. secret stays false for this call.
    call.data = Bytes(record, length);
    FAKE_SCRIPTED("Z_UPId_SetPIN");
    return CKR_OK;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const RecordedCall& call) {
    out << call.name << "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        out << (i ? ", " : "") << "0x" << std::hex << call.args[i] << std::dec;
    }
    // The bytes are not printed in either case; secret only picks the placeholder. A login with a
    // four-byte PIN may print as C_Login(0x1, 0x1, 0x4, <secret>).
    if (!call.data.empty()) out << (call.secret ? ", <secret>" : ", <data>");
    return out << ")";
}

CFakeTokenLibrary::CFakeTokenLibrary() {
    table.C_Initialize = FakeInitialize;
    table.C_Finalize = FakeFinalize;
    table.C_GetSlotList = FakeGetSlotList;
    table.C_GetSlotInfo = FakeGetSlotInfo;
    table.C_GetTokenInfo = FakeGetTokenInfo;
    table.C_OpenSession = FakeOpenSession;
    table.C_CloseSession = FakeCloseSession;
    table.C_CloseAllSessions = FakeCloseAllSessions;
    table.C_InitToken = FakeInitToken;
    table.C_Login = FakeLogin;
    table.C_Logout = FakeLogout;
    table.C_InitPIN = FakeInitPIN;
    table.C_SetPIN = FakeSetPIN;
    table.C_DigestInit = FakeDigestInit;
    table.C_DigestUpdate = FakeDigestUpdate;
    table.C_DigestFinal = FakeDigestFinal;
    table.C_CreateObject = FakeCreateObject;
    table.Z_GetZtStatus2_0 = FakeGetZtStatus;
    table.Z_GetZTIS = FakeGetZTIS;
    table.Z_GetSPIF = FakeGetSPIF;
    table.Z_GetUIS = FakeGetUIS;
    table.Z_UPId_SetPIN = FakeUPIdSetPIN;
    current = this;
}

// A newer fake may have taken over current; destroying the older one must not cut it off.
CFakeTokenLibrary::~CFakeTokenLibrary() {
    if (current == this) current = nullptr;
}

// Expects Record to have counted the call already. A result for one occurrence wins over one for
// all: with SetResult("C_Login", rv, 2) the second login answers rv, while the first and third
// follow the general script or the normal behaviour. Entries are not used up, so after ClearCalls
// restarts the numbering they apply again. rv is left alone when false is returned.
bool CFakeTokenLibrary::Scripted(const std::string& name, CK_RV& rv) {
    const int occurrence = occurrences[name];
    if (auto it = scriptedOnce.find(name); it != scriptedOnce.end()) {
        if (auto hit = it->second.find(occurrence); hit != it->second.end()) {
            rv = hit->second;
            return true;
        }
    }
    if (auto it = scriptedAlways.find(name); it != scriptedAlways.end()) {
        rv = it->second;
        return true;
    }
    return false;
}

// The reference points into the calls vector and is valid only until the next Record or
// ClearCalls, so callers fill in data and attributes at once.
RecordedCall& CFakeTokenLibrary::Record(const std::string& name, std::vector<CK_ULONG> args) {
    ++occurrences[name];
    calls.push_back(RecordedCall{name, std::move(args), {}, {}, false});
    return calls.back();
}

const FakeToken* CFakeTokenLibrary::TokenOfSession(CK_SESSION_HANDLE session) const {
    if (openSessions.count(session) == 0) return nullptr;
    // at() finds an entry for each open session because FakeOpenSession sets both containers
    // together.
    auto it = tokens.find(sessionSlot.at(session));
    return it == tokens.end() ? nullptr : &it->second;
}

std::vector<std::string> CFakeTokenLibrary::CallNames() const {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.name);
    return names;
}

// Returns copies, which stay usable when later calls are recorded or the list is cleared.
std::vector<RecordedCall> CFakeTokenLibrary::CallsNamed(const std::string& name) const {
    std::vector<RecordedCall> found;
    for (const auto& call : calls) {
        if (call.name == name) found.push_back(call);
    }
    return found;
}

int CFakeTokenLibrary::CountOf(const std::string& name) const {
    return static_cast<int>(CallsNamed(name).size());
}

std::vector<CK_BYTE> CFakeTokenLibrary::Sha1(const std::vector<CK_BYTE>& data) {
    // A SHA-1 digest has 20 bytes. Empty data is hashed too, as a digest with no updates needs.
    std::vector<CK_BYTE> out(20);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr);
    return out;
}
