/*
 * Prints the slot list or one token, as text or JSON. Both commands only load tokens, except that
 * asking for digests also makes a PIN attempt.
 */
#include <iostream>

#include "PinEntry.h"
#include "TokenJson.h"
#include "TokenReport.h"
#include "ToolCommands.h"

int ListTokens(CTokenStore& store, bool asJson) {
    std::vector<CK_SLOT_ID> slots;
    if (store.ListSlots(slots) != StoreStatus::Ok) return ToolError(store.LastError());
    nlohmann::json listed = {
        {"format", LIST_FORMAT}, {"version", REPORT_VERSION}, {"tokens", nlohmann::json::array()}};
    if (!asJson) {
        std::cout << "SLOT DESCRIPTION                  MODEL            TYPE  VERSION SERIAL    "
                     "LABEL                               STATE\n";
    }
    int result = 0;
    for (const CK_SLOT_ID slotId : slots) {
        const VirtualToken* token = nullptr;
        // A damaged token is reported and the others are still listed.
        if (store.Load(slotId, token) != StoreStatus::Ok) {
            // The failure becomes the exit code even if later tokens load. In JSON the damaged
            // token is simply not in the array.
            result = ToolError(store.LastError());
        } else if (asJson) {
            listed["tokens"].push_back(TokenSummary(*token));
        } else {
            std::cout << TokenListLine(*token) << "\n";
        }
    }
    // Printed once after the loop, so standard output holds a single JSON document, with an empty
    // array when there are no slots.
    if (asJson) std::cout << listed.dump(2) << "\n";
    return result;
}

int ShowToken(CTokenStore& store, CK_SLOT_ID slotId, bool asJson, bool withDigests) {
    const VirtualToken* token = nullptr;
    if (store.Load(slotId, token) != StoreStatus::Ok) return ToolError(store.LastError());
    std::optional<SecureBytes> userKey;
    // Only the digests need the user key, so a plain show asks for no PIN.
    if (withDigests) {
        if (!token->userPin)
            return ToolError("slot " + std::to_string(slotId) + " has no user PIN");
        std::string pin;
        ReadPin("User PIN: ", pin);
        std::string problem;
        userKey = UnlockWithPin(store, slotId, pin, problem);
        if (!userKey) return ToolError(problem);
        // The PIN attempt may have saved the token, so it is loaded again and the report shows the
        // state after the attempt.
        if (store.Load(slotId, token) != StoreStatus::Ok) return ToolError(store.LastError());
    }
    auto described =
        DescribeToken(*token, userKey ? std::optional<ByteView>(*userKey) : std::nullopt);
    if (!asJson) {
        std::cout << TokenText(described);
        return 0;
    }
    described["format"] = SHOW_FORMAT;
    described["version"] = REPORT_VERSION;
    std::cout << described.dump(2) << "\n";
    return 0;
}
