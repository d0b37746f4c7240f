/*
 * Reads the tokens the engine lists and turns each outcome into a report that either accepts the
 * token or gives one reason for refusing it. SurveySlot captures the prompter's messages while the
 * engine reads, and after a refusal hands them to Refuse, which picks the reason by a fixed
 * precedence. Serial and label come from the token's own records when it is accepted, otherwise
 * from C_GetTokenInfo.
 */
#include "SlotSurvey.h"

namespace {

std::string InfoText(const CK_CHAR* text, std::size_t size) {
    std::string value(reinterpret_cast<const char*>(text), size);
    // The explicit length 2 keeps the NUL in the set, since a plain literal would end before it; a
    // field of nothing but padding becomes empty.
    const auto end = value.find_last_not_of(std::string(" \0", 2));
    value.resize(end == std::string::npos ? 0 : end + 1);
    return value;
}

// The last line of a message, where the reading's messages put the return code's name.
std::string LastLine(const std::string& message) {
    const auto end = message.find_last_not_of('\n');
    if (end == std::string::npos) return message;
    const auto start = message.find_last_of('\n', end);
    // Without an earlier newline start is npos, and the unsigned difference wraps to end + 1:
    // "abc\n" has end 2 and gives three characters.
    return message.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

void Refuse(SlotReport& report, const std::vector<std::string>& messages) {
    const auto refuse = [&report](Refusal refusal, std::string reason) {
        report.refusal = refusal;
        report.reason = std::move(reason);
    };
    // Production outranks whatever the reading said, and a busy hint in any message outranks the
    // last message. A token counts as unsupported only when the reading left no message.
    if (report.kind & TOKEN_KIND_PRODUCTION) return refuse(Refusal::Production, "production token");
    for (const std::string& message : messages) {
        if (message.ends_with(CTokenEngine::BUSY_HINT)) return refuse(Refusal::Busy, BUSY_REASON);
    }
    if (!messages.empty()) {
        return refuse(Refusal::Unreadable, "unreadable: " + LastLine(messages.back()));
    }
    if (report.kind == TOKEN_KIND_NONE) return refuse(Refusal::Unsupported, "unsupported token");
    refuse(Refusal::Unreadable, "unreadable");
}

}  // namespace

SlotReport SurveySlot(CTokenEngine& engine, const ZtFunctionTable& table,
                      CConsolePrompter& prompter, CK_SLOT_ID slotId) {
    SlotReport report;
    report.slotId = slotId;
    // Must exist before ReadToken runs, so that the reading's messages land here instead of on the
    // console.
    const CConsolePrompter::CCapture capture(prompter);
    UisRecord uis{};
    std::string itemText;
    report.accepted =
        engine.ReadToken(slotId, itemText, &report.ztis, &report.spif, &uis, &report.kind);
    if (report.accepted) {
        report.serial = report.ztis.SerialText();
        report.label = uis.LabelText();
        return report;
    }
    Refuse(report, capture.Messages());
    CK_TOKEN_INFO info{};
    const CK_RV rv = table.C_GetTokenInfo(slotId, &info);
    if (rv == CKR_OK) {
        report.serial = InfoText(info.serialNumber, sizeof(info.serialNumber));
        report.label = InfoText(info.label, sizeof(info.label));
    } else if (capture.Messages().empty()) {
        // The reading gives up silently on a token that cannot tell what it is.
        report.refusal = Refusal::Unreadable;
        report.reason = std::string("unreadable: ") + CTokenEngine::ReturnCodeText(rv);
    }
    return report;
}

bool PassedOver(Refusal refusal) {
    return refusal == Refusal::Production || refusal == Refusal::Unsupported;
}

std::string Trimmed(const std::string& text) {
    const auto end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

const char* KindName(TokenKind kind) {
    // The first matching bit decides; a kind with none of these four bits, production alone
    // included, ends as unsupported.
    if (kind & TOKEN_KIND_IDENTITY_ONLY) return "identity-only";
    if (kind & TOKEN_KIND_IDENTITY) return "identity";
    if (kind & TOKEN_KIND_TOKEN_POLICY) return "token-policy";
    if (kind & TOKEN_KIND_UNBLOCKING) return "unblocking";
    return "unsupported";
}

std::vector<SlotReport> SurveySlots(CTokenEngine& engine, const ZtFunctionTable& table,
                                    CConsolePrompter& prompter) {
    std::vector<SlotReport> reports;
    for (const CK_SLOT_ID slotId : engine.SlotsWithTokens()) {
        reports.push_back(SurveySlot(engine, table, prompter, slotId));
    }
    return reports;
}
