#pragma once

#include <string>
#include <vector>

#include "ConsolePrompter.h"
#include "FunctionTable.h"
#include "TokenEngine.h"

// One slot with a token, as the reader selection would see it: accepted for personalization,
// or why not.
struct SlotReport {
    CK_SLOT_ID slotId = 0;
    TokenKind kind = TOKEN_KIND_NONE;
    bool accepted = false;
    std::string reason;  // why it is not accepted
    std::string serial;
    std::string label;
    ZtisRecord ztis{};
    SpifRecord spif{};
};

// Reads one slot. Unless they are to be shown, the reading's messages become the report's reason.
SlotReport ReadSlot(CTokenEngine& engine, const ZtFunctionTable& table, CConsolePrompter& prompter,
                    CK_SLOT_ID slotId, bool showMessages = false);
// Every slot with a token.
std::vector<SlotReport> SurveySlots(CTokenEngine& engine, const ZtFunctionTable& table,
                                    CConsolePrompter& prompter);

// A record text without the blanks that pad it.
std::string Trimmed(const std::string& text);

// "identity", "identity-only", "unblocking", "token-policy" or "unsupported".
const char* KindName(TokenKind kind);
