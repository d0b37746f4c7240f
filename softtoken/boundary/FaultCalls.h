#pragma once

#include <string_view>
#include <vector>

#include "FunctionTable.h"

// The calls a fault can be planned on: every call of the contract that concerns one token.
inline std::vector<std::string_view> FaultableCalls() {
#define ZT_CALL_NAME(name, ret, params) #name,
    const std::vector<std::string_view> all = {ZT_FUNCTION_LIST(ZT_CALL_NAME)};
#undef ZT_CALL_NAME
    std::vector<std::string_view> calls;
    for (const auto call : all) {
        if (call != "C_Initialize" && call != "C_Finalize" && call != "C_GetSlotList") {
            calls.push_back(call);
        }
    }
    return calls;
}
