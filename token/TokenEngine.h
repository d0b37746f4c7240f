#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "token/Cryptoki.h"
#include "token/FunctionTable.h"
#include "token/ReaderList.h"
#include "token/TokenKind.h"
#include "token/ZtRecords.h"

class CPrompter;
class CP12Credential;

// The one wrapper around the token library: its lifetime, discovery and personalization.
class CTokenEngine {
public:
    static constexpr CK_SESSION_HANDLE NO_SESSION = 999999;
    static constexpr CK_ULONG SLOT_LIST_CAPACITY = 20;
    static constexpr int UNBLOCK_PIN_SLOTS = 6;

    // A null or incomplete table makes Initialize fail as a failing C_Initialize would.
    CTokenEngine(const ZtFunctionTable* table, CPrompter& prompter);
    virtual ~CTokenEngine();
    CTokenEngine(const CTokenEngine&) = delete;
    CTokenEngine& operator=(const CTokenEngine&) = delete;

    static const char* ReturnCodeText(CK_RV rv);

    bool Initialize();
    void Finalize();
    bool IsLibraryInitialized() const { return libraryInitialized; }

    bool ReadToken(CK_SLOT_ID slotId, std::string& itemText, ZtisRecord* ztis, SpifRecord* spif,
                   UisRecord* uis, TokenKind* kind);
    bool ScanSlots(CReaderList& readerList, bool* productionSeen);

    // Selected token, set by the reader selection.
    std::string tokenSerial;
    std::string tokenLabel;

    // PIN settings: NUL-terminated texts owned by the caller, unchanged while Personalize runs.
    const char* soPin = "";
    const char* userPin = "";
    const char* identityPin = "";
    std::array<const char*, UNBLOCK_PIN_SLOTS> identityUnblockPins{"", "", "", "", "", ""};
    std::int32_t identityUnblockCount = -1;
    std::int32_t identityBadPinLimit = 0;
    std::int32_t identityMaxPinLen = 0;
    std::int32_t identityMinPinLen = 0;
    std::array<const char*, UNBLOCK_PIN_SLOTS> userUnblockPins{"", "", "", "", "", ""};
    std::int32_t userUnblockCount = -1;
    std::int32_t userBadPinLimit = 0;
    std::int32_t userMaxPinLen = 0;
    std::int32_t userMinPinLen = 0;
    PinFileRecord pinFileRecord{};

private:
    bool OpenReadSession(CK_SLOT_ID slotId, const std::string& description,
                         CK_SESSION_HANDLE& session);
    CK_RV ReadRecords(CK_SESSION_HANDLE session, ZtisRecord& ztis, SpifRecord& spif,
                      UisRecord& uis);

    const ZtFunctionTable* lib;
    CPrompter& prompter;
    bool libraryInitialized = false;
};
