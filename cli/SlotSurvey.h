#pragma once

#include <string>
#include <vector>

#include "ConsolePrompter.h"
#include "FunctionTable.h"
#include "TokenEngine.h"

// Why a token is not accepted. A batch passes over only the tokens it never takes; a token of
// a kind it takes that cannot be read now is a token the batch missed.
enum class Refusal { None, Production, Unsupported, Busy, Unreadable };
inline constexpr const char* BUSY_REASON = "busy: another program has a session open with it";

// One slot with a token, as the reader selection would see it: accepted for personalization,
// or why not.
struct SlotReport {
    CK_SLOT_ID slotId = 0;
    TokenKind kind = TOKEN_KIND_NONE;
    bool accepted = false;
    Refusal refusal = Refusal::None;
    std::string reason;  // why it is not accepted
    std::string serial;
    std::string label;
    ZtisRecord ztis{};
    SpifRecord spif{};
};

// One slot; the reading's messages become the report's reason instead of being shown.
SlotReport SurveySlot(CTokenEngine& engine, const ZtFunctionTable& table,
                      CConsolePrompter& prompter, CK_SLOT_ID slotId);

// Every slot with a token.
std::vector<SlotReport> SurveySlots(CTokenEngine& engine, const ZtFunctionTable& table,
                                    CConsolePrompter& prompter);

// True for the refusals a batch passes over: production and unsupported tokens.
bool PassedOver(Refusal refusal);

// A record text without the blanks that pad it.
std::string Trimmed(const std::string& text);

// "identity", "identity-only", "unblocking", "token-policy" or "unsupported".
const char* KindName(TokenKind kind);
