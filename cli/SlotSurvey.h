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

// Every slot with a token.
std::vector<SlotReport> SurveySlots(CTokenEngine& engine, const ZtFunctionTable& table,
                                    CConsolePrompter& prompter);

// A record text without the blanks that pad it.
std::string Trimmed(const std::string& text);

// "identity", "identity-only", "unblocking", "token-policy" or "unsupported".
const char* KindName(TokenKind kind);
