/*
 * Manages the token library's lifetime and finds the tokens the program can work with. Initialize
 * must succeed first; until then reads and scans report failure and slot lists come back empty. A
 * scan goes through the slots that hold a token, and a read classifies the token before it opens a
 * session and fetches its records. The same read later shows whether the selected token is still
 * in its slot.
 */
#include "TokenEngine.h"

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "FormatText.h"
#include "Prompter.h"
#include "ReturnCodeNames.h"

namespace {

// The type byte carries the token type in its high half and feature bits in its low half. For
// example, 0x58 is an identity token with the identity-only bit, and 0x54 one with the production
// bit.
constexpr CK_BYTE TYPE_NIBBLE_MASK = 0xF0;
constexpr CK_BYTE TYPE_IDENTITY = 0x50;
constexpr CK_BYTE TYPE_UNBLOCKING = 0xA0;
constexpr CK_BYTE FEATURE_IDENTITY_ONLY = 0x08;
constexpr CK_BYTE FEATURE_PRODUCTION = 0x04;
constexpr const char* MESSAGE_TOKEN_REMOVED = "The token has been removed from slot #%d!";
constexpr const char* MESSAGE_NEW_TOKEN = "A new token is in slot #%d!";

// The model field up to its first zero byte; it need not be terminated at all.
bool ModelHasMarker(const CK_TOKEN_INFO& info) {
    const auto* model = reinterpret_cast<const char*>(info.model);
    const std::string text(model, strnlen(model, sizeof(info.model)));
    return text.find(TOKEN_MODEL_MARKER) != std::string::npos;
}

// The kind before the production test; 0 for a type this program does not support.
TokenKind KindFromTypeByte(CK_BYTE type) {
    if ((type & TYPE_NIBBLE_MASK) == TYPE_IDENTITY) {
        return (type & FEATURE_IDENTITY_ONLY) ? (TOKEN_KIND_IDENTITY | TOKEN_KIND_IDENTITY_ONLY)
                                              : TOKEN_KIND_IDENTITY;
    }
    if ((type & TYPE_NIBBLE_MASK) == TYPE_UNBLOCKING) return TOKEN_KIND_UNBLOCKING;
    return TOKEN_KIND_NONE;
}

}  // namespace

// An incomplete table is treated like a missing one, so a null lib is the single case Initialize
// has to test. The table is not owned and must outlive the engine, whose destructor may still call
// through it.
CTokenEngine::CTokenEngine(const ZtFunctionTable* table, CPrompter& messages)
    : lib(table != nullptr && table->IsComplete() ? table : nullptr), prompter(messages) {}

CTokenEngine::~CTokenEngine() {
    Finalize();
    OPENSSL_cleanse(pinFileRecord.bytes, sizeof(pinFileRecord.bytes));
}

bool CTokenEngine::Initialize() {
    // A repeated call succeeds without a second C_Initialize, which the library would answer with
    // an error.
    if (libraryInitialized) return true;
    if (lib == nullptr) {
        initializeFailure = "no usable token library";
        return false;
    }
    if (const CK_RV rv = lib->C_Initialize(nullptr); rv != CKR_OK) {
        initializeFailure = FormatText("C_Initialize returned 0x%08lX %s",
                                       static_cast<unsigned long>(rv), ReturnCodeName(rv));
        return false;
    }
    initializeFailure.clear();
    libraryInitialized = true;
    return true;
}

void CTokenEngine::Finalize() {
    // Also covers a null lib, since the flag is set after a successful C_Initialize and nowhere
    // else. That makes the call harmless from the destructor and when repeated.
    if (!libraryInitialized) return;
    lib->C_Finalize(nullptr);
    libraryInitialized = false;
}

// The record pointers and kind may be null. itemText is written on success alone, whereas kind can
// hold a value after a failure too, so a caller can learn why a token was turned down.
bool CTokenEngine::ReadToken(CK_SLOT_ID slotId, std::string& itemText, ZtisRecord* ztis,
                             SpifRecord* spif, UisRecord* uis, TokenKind* kind) {
    if (!libraryInitialized) return false;
    TokenKind scratchKind = TOKEN_KIND_NONE;
    TokenKind& tokenKind = kind != nullptr ? *kind : scratchKind;
    tokenKind = TOKEN_KIND_NONE;

    CK_TOKEN_INFO tokenInfo{};
    if (lib->C_GetTokenInfo(slotId, &tokenInfo) != CKR_OK) return false;
    CK_SLOT_INFO slotInfo{};
    if (lib->C_GetSlotInfo(slotId, &slotInfo) != CKR_OK) return false;
    ZtStatusRecord status{};
    // This call reports failure as 0, the reverse of the CKR_OK convention used by its neighbours.
    if (lib->Z_GetZtStatus2_0(slotId, &status) == 0) return false;

    // Both signs must agree before the type byte is bypassed. A token taken on this path is not
    // put through the production test below.
    if (ModelHasMarker(tokenInfo) && status.VersionWord() == TOKEN_POLICY_VERSION) {
        tokenKind = TOKEN_KIND_UNBLOCKING | TOKEN_KIND_TOKEN_POLICY;
    } else {
        tokenKind = KindFromTypeByte(status.TypeByte());
        if (tokenKind == TOKEN_KIND_NONE) return false;
        // The kind is filled in before the refusal: 0x54 gives identity plus production and a
        // false result, which is how ScanSlots can tell a production token from an unreadable one.
        if (status.TypeByte() & FEATURE_PRODUCTION) {
            tokenKind |= TOKEN_KIND_PRODUCTION;
            return false;
        }
    }

    // The field has a fixed width and no terminating zero, so the length is passed explicitly;
    // reading it as a C string could run past its end.
    const std::string description(reinterpret_cast<const char*>(slotInfo.slotDescription),
                                  sizeof(slotInfo.slotDescription));
    CK_SESSION_HANDLE session = NO_SESSION;
    if (!OpenReadSession(slotId, description, session)) return false;

    ZtisRecord scratchZtis{};
    SpifRecord scratchSpif{};
    UisRecord scratchUis{};
    const CK_RV rv =
        ReadRecords(session, ztis != nullptr ? *ztis : scratchZtis,
                    spif != nullptr ? *spif : scratchSpif, uis != nullptr ? *uis : scratchUis);
    const bool ok = rv == CKR_OK;
    if (ok) {
        itemText = FormatText("Slot %d: %s", static_cast<int>(slotId), description.c_str());
    } else {
        ShowWarning(prompter,
                    FormatText("Error reading the Token in Slot %d: %s\n%s",
                               static_cast<int>(slotId), description.c_str(), ReturnCodeText(rv)));
    }
    // Runs whether or not the records could be read; the returns above it happen before a session
    // is open.
    lib->C_CloseSession(session);
    return ok;
}

bool CTokenEngine::OpenReadSession(CK_SLOT_ID slotId, const std::string& description,
                                   CK_SESSION_HANDLE& session) {
    const CK_RV rv =
        lib->C_OpenSession(slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    if (rv == CKR_OK) return true;
    std::string message = FormatText("Unable to open a session for the Token in Slot %d: %s\n",
                                     static_cast<int>(slotId), description.c_str());
    // This code gets the hint to close the other program instead of a code name, as the user can
    // put it right.
    if (rv == CKR_SESSION_EXISTS) {
        message += BUSY_HINT;
    } else {
        message += ReturnCodeText(rv);
    }
    ShowWarning(prompter, message);
    return false;
}

CK_RV CTokenEngine::ReadRecords(CK_SESSION_HANDLE session, ZtisRecord& ztis, SpifRecord& spif,
                                UisRecord& uis) {
    // Stops at the first error and returns that code, so the earlier records may already be filled
    // when a later one fails.
    CK_RV rv = lib->Z_GetZTIS(session, &ztis);
    if (rv == CKR_OK) rv = lib->Z_GetSPIF(session, &spif);
    if (rv == CKR_OK) rv = lib->Z_GetUIS(session, &uis);
    return rv;
}

std::vector<CK_SLOT_ID> CTokenEngine::SlotsWithTokens() {
    std::vector<CK_SLOT_ID> slots;
    if (!libraryInitialized) return slots;
    // Asking for the count first lists every slot, not only the first twenty.
    CK_ULONG count = 0;
    if (lib->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK && count > 0 &&
        count <= MAX_SLOT_COUNT) {
        // The buffer has room for at least twenty slots, so a token inserted between the two calls
        // usually still fits: a count of 2 asks with 20, a count of 30 with 30.
        slots.resize(std::max<CK_ULONG>(count, SLOT_LIST_CAPACITY));
        count = static_cast<CK_ULONG>(slots.size());
        if (lib->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) count = 0;
        // The second call puts the real number of slots into count. The list is cut to that, or to
        // nothing after a failure, so no unused zero entries pass for slot numbers.
        slots.resize(std::min<std::size_t>(count, slots.size()));
    }
    return slots;
}

// Fills the list with the tokens that can be used and returns true if there is at least one.
// productionSeen is set but not cleared, so the caller has to start it at false.
bool CTokenEngine::ScanSlots(CReaderList& readerList, bool* productionSeen) {
    if (!libraryInitialized) return false;
    readerList.ResetContent();
    readerList.Enable(false);

    for (const CK_SLOT_ID slotId : SlotsWithTokens()) {
        CK_SLOT_INFO slotInfo{};
        const CK_RV rv = lib->C_GetSlotInfo(slotId, &slotInfo);
        // Slots with these device errors are passed over silently. Other codes go on to ReadToken,
        // which asks for the slot information again and gives up if it still fails.
        if (rv == CKR_DEVICE_ERROR || rv == CKR_DEVICE_MEMORY) continue;

        TokenKind kind = TOKEN_KIND_NONE;
        std::string itemText;
        if (ReadToken(slotId, itemText, nullptr, nullptr, nullptr, &kind)) {
            const int index = readerList.AddString(itemText);
            if (index != CReaderList::LIST_ERROR) {
                // Ties the row to its slot, because skipped slots make row numbers and slot
                // numbers differ.
                readerList.SetItemData(index, slotId);
                const int height = readerList.GetItemHeight(CReaderList::SELECTION_FIELD) & 0xFFFF;
                readerList.SetItemHeight(index, height);
            }
        } else if ((kind & TOKEN_KIND_PRODUCTION) && productionSeen != nullptr) {
            *productionSeen = true;
        }
    }

    // With no usable token the list stays empty and disabled.
    if (readerList.GetCount() < 1) return false;
    readerList.Enable(true);
    readerList.SetCurSel(0);
    return true;
}

// The token is read afresh rather than judged by a slot event, so a swap between two checks is
// noticed. A read that fails counts as a removed token.
std::string CTokenEngine::SlotChangeMessage(CK_SLOT_ID slotId, TokenKind selectedKind) {
    ZtisRecord freshZtis{};
    SpifRecord freshSpif{};
    UisRecord freshUis{};
    TokenKind freshKind = TOKEN_KIND_NONE;
    std::string itemText;
    const int slotNumber = static_cast<int>(slotId);
    if (!ReadToken(slotId, itemText, &freshZtis, &freshSpif, &freshUis, &freshKind)) {
        return FormatText(MESSAGE_TOKEN_REMOVED, slotNumber);
    }
    // A difference in any one of serial, label or kind makes it a new token. tokenSerial and
    // tokenLabel must therefore hold the selected token's values before this is called.
    if (freshZtis.SerialText() != tokenSerial || freshUis.LabelText() != tokenLabel ||
        freshKind != selectedKind) {
        return FormatText(MESSAGE_NEW_TOKEN, slotNumber);
    }
    return {};
}

const char* CTokenEngine::ReturnCodeText(CK_RV rv) {
    return ReturnCodeName(rv);
}
