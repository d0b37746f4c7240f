#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Cryptoki.h"
#include "FunctionTable.h"
#include "Guid.h"
#include "ReaderList.h"
#include "SecretText.h"
#include "TokenKind.h"
#include "WrittenRecord.h"
#include "ZtRecords.h"

class CPrompter;
class CP12Credential;

// The one wrapper around the token library: its lifetime, discovery and personalization.
class CTokenEngine {
public:
    static constexpr CK_SESSION_HANDLE NO_SESSION = 999999;
    static constexpr CK_ULONG SLOT_LIST_CAPACITY = 20;
    // More slots than any reader set has: a library that reports more is faulty, and its list
    // is treated as a failed one rather than allocated.
    static constexpr CK_ULONG MAX_SLOT_COUNT = 4096;
    static constexpr int UNBLOCK_PIN_SLOTS = 6;
    static constexpr std::size_t DIGEST_SIZE = PIN_FILE_DIGEST_SIZE;
    static constexpr std::size_t LABEL_CAPACITY = 79;
    // Added to a read's message when another program holds a session on the token.
    static constexpr const char* BUSY_HINT =
        "\nAnother program has a session open with that token.\nExit the other program to try "
        "again.";
    // Asked before a personalization destroys what the token holds.
    static constexpr const char* DESTROY_QUESTION =
        "This will destroy anything currently stored on the token.\n\nDo you want to continue?";

    // The platform's GUID generator; its result code is not looked at.
    using GuidGenerator = std::function<int(Guid&)>;

    // A null or incomplete table makes Initialize fail as a failing C_Initialize would.
    CTokenEngine(const ZtFunctionTable* table, CPrompter& prompter);
    virtual ~CTokenEngine();
    CTokenEngine(const CTokenEngine&) = delete;
    CTokenEngine& operator=(const CTokenEngine&) = delete;

    static const char* ReturnCodeText(CK_RV rv);

    bool Initialize();
    void Finalize();
    bool IsLibraryInitialized() const { return libraryInitialized; }
    // Why the last Initialize failed, for the program's own report; empty after a success.
    std::string InitializeFailure() const { return initializeFailure; }

    bool ReadToken(CK_SLOT_ID slotId, std::string& itemText, ZtisRecord* ztis, SpifRecord* spif,
                   UisRecord* uis, TokenKind* kind);
    bool ScanSlots(CReaderList& readerList, bool* productionSeen);
    // What stops a personalization when the slot no longer holds the selected token (tokenSerial,
    // tokenLabel and selectedKind), after the read's own messages; empty while it does.
    std::string SlotChangeMessage(CK_SLOT_ID slotId, TokenKind selectedKind);
    // The slots the library reports a token in, in its order.
    std::vector<CK_SLOT_ID> SlotsWithTokens();

    // The whole personalization on one session; a failure has been shown when it returns false.
    bool Personalize(CK_SLOT_ID slotId, const CP12Credential& identity,
                     const CP12Credential& utility, bool useCkuSoForPinFiles);

    // The steps of Personalize. Each puts its one message into message when it returns false.
    // Every PIN the run would set or store, against the token's lengths and its PIN file's
    // bounds: a run that would fail half-way is refused before the token is wiped.
    bool CheckPinsBeforeWriting(std::string& message) const;
    bool InitTokenAndPins(std::string& message, CK_SLOT_ID slotId, CK_SESSION_HANDLE& session);
    bool WriteUserUnblockingPinFile(std::string& message, CK_SESSION_HANDLE session,
                                    bool useCkuSoForPinFiles);
    bool WriteIdentityPinFile(std::string& message, CK_SESSION_HANDLE session,
                              bool useCkuSoForPinFiles);
    bool DigestPin(std::string& message, CK_SESSION_HANDLE session, const char* pin, CK_BYTE* out);
    bool CreateKeyObjects(std::string& message, CK_SESSION_HANDLE session,
                          const CP12Credential& credential, bool isIdentity);
    bool CreateChainObjects(std::string& message, CK_SESSION_HANDLE session,
                            const CP12Credential& credential, bool isIdentity,
                            const std::string& guidText);
    bool MakeGuidText(std::string& text);

    void SetGuidGenerator(GuidGenerator generator) { guidGenerator = std::move(generator); }
    // Empties every PIN member once a run no longer needs them.
    void WipePins();

    // Selected token, set by the reader selection.
    std::string tokenSerial;
    std::string tokenLabel;
    TokenPinLengths tokenPinLengths;

    // PIN settings: the engine's own copies, wiped by WipePins and whenever they are released.
    CSecretText soPin;
    CSecretText userPin;
    CSecretText identityPin;
    std::array<CSecretText, UNBLOCK_PIN_SLOTS> identityUnblockPins;
    std::int32_t identityUnblockCount = -1;
    std::int32_t identityBadPinLimit = 0;
    std::int32_t identityMaxPinLen = 0;
    std::int32_t identityMinPinLen = 0;
    std::array<CSecretText, UNBLOCK_PIN_SLOTS> userUnblockPins;
    std::int32_t userUnblockCount = -1;
    std::int32_t userBadPinLimit = 0;
    std::int32_t userMaxPinLen = 0;
    std::int32_t userMinPinLen = 0;
    PinFileRecord pinFileRecord{};
    // The last run stopped because the token answered CKR_PIN_INCORRECT to the SO PIN: every
    // further try counts against that PIN on the token it is tried on.
    bool soPinRefused = false;
    // What the last run wrote, as far as it got.
    WrittenRecord written;

private:
    struct PinFileValues;

    // Puts the step's one message into message, with the code's bracketed name for its "%s".
    static bool Fail(std::string& message, const char* format, CK_RV rv);
    static const CK_CHAR* PinBytes(const CSecretText& pin) {
        return reinterpret_cast<const CK_CHAR*>(pin.Text());
    }
    static CK_ULONG PinLength(const CSecretText& pin) { return static_cast<CK_ULONG>(pin.Size()); }

    bool WritePinFile(std::string& message, CK_SESSION_HANDLE session, bool useCkuSoForPinFiles,
                      const PinFileValues& values);
    bool LoginForPinFile(std::string& message, CK_SESSION_HANDLE session, bool useCkuSoForPinFiles);
    bool CreateObject(std::string& message, CK_SESSION_HANDLE session,
                      const std::vector<CK_ATTRIBUTE>& attributes, const char* failure);
    bool OpenReadSession(CK_SLOT_ID slotId, const std::string& description,
                         CK_SESSION_HANDLE& session);
    CK_RV ReadRecords(CK_SESSION_HANDLE session, ZtisRecord& ztis, SpifRecord& spif,
                      UisRecord& uis);

    const ZtFunctionTable* lib;
    CPrompter& prompter;
    bool libraryInitialized = false;
    std::string initializeFailure;
    GuidGenerator guidGenerator = CreateGuid;
};
