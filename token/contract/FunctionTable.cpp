/*
 * Expands the function list into one null test per call.
 */
#include "FunctionTable.h"

bool ZtFunctionTable::IsComplete() const {
#define ZT_CHECK_MEMBER(name, ret, params) \
    if (name == nullptr) return false;
    ZT_FUNCTION_LIST(ZT_CHECK_MEMBER)
#undef ZT_CHECK_MEMBER
    return true;
}
