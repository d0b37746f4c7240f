#include <iostream>

#include "TokenReport.h"
#include "ToolCommands.h"

int ListTokens(CTokenStore& store) {
    std::vector<CK_SLOT_ID> slots;
    if (store.ListSlots(slots) != StoreStatus::Ok) return ToolError(store.LastError());
    std::cout << "SLOT DESCRIPTION                  MODEL            TYPE  VERSION SERIAL    LABEL"
                 "                             STATE\n";
    int result = 0;
    for (const CK_SLOT_ID slotId : slots) {
        const VirtualToken* token = nullptr;
        // A damaged token is reported and the others are still listed.
        if (store.Load(slotId, token) == StoreStatus::Ok) {
            std::cout << TokenListLine(*token) << "\n";
        } else {
            result = ToolError(store.LastError());
        }
    }
    return result;
}

int ShowToken(CTokenStore& store, CK_SLOT_ID slotId, bool asJson) {
    const VirtualToken* token = nullptr;
    if (store.Load(slotId, token) != StoreStatus::Ok) return ToolError(store.LastError());
    const auto described = DescribeToken(*token);
    std::cout << (asJson ? described.dump(2) + "\n" : TokenText(described));
    return 0;
}
