/*
 * Keeps the list of library calls in one macro and generates from it whatever must agree with it.
 * Here the list yields a pointer type and a table member per call; the loader expands it again to
 * look up the symbols and to name missing ones, and IsComplete to test for null. A call added to
 * the list therefore becomes required everywhere at once, and a library without it is rejected.
 * Each name must be spelled exactly as the library exports it, because the loader turns it into
 * the symbol's text.
 */
#pragma once

// The one table through which the program reaches the token library. The program fills it from
// libztck201.so; tests fill it with a recording fake or the software token.

#include "Cryptoki.h"
#include "ZtRecords.h"

// Every exported call of the contract: X(name, return type, parameter list).
#define ZT_FUNCTION_LIST(X)                                                                      \
    X(C_Initialize, CK_RV, (void* initArgs))                                                     \
    X(C_Finalize, CK_RV, (void* reserved))                                                       \
    X(C_GetSlotList, CK_RV, (CK_BBOOL tokenPresent, CK_SLOT_ID * slotList, CK_ULONG * count))    \
    X(C_GetSlotInfo, CK_RV, (CK_SLOT_ID slotId, CK_SLOT_INFO * info))                            \
    X(C_GetTokenInfo, CK_RV, (CK_SLOT_ID slotId, CK_TOKEN_INFO * info))                          \
    X(C_OpenSession, CK_RV,                                                                      \
      (CK_SLOT_ID slotId, CK_FLAGS flags, void* application, CK_NOTIFY notify,                   \
       CK_SESSION_HANDLE* session))                                                              \
    X(C_CloseSession, CK_RV, (CK_SESSION_HANDLE session))                                        \
    X(C_CloseAllSessions, CK_RV, (CK_SLOT_ID slotId))                                            \
    X(C_InitToken, CK_RV,                                                                        \
      (CK_SLOT_ID slotId, const CK_CHAR* pin, CK_ULONG pinLen, const CK_CHAR* label))            \
    X(C_Login, CK_RV,                                                                            \
      (CK_SESSION_HANDLE session, CK_USER_TYPE userType, const CK_CHAR* pin, CK_ULONG pinLen))   \
    X(C_Logout, CK_RV, (CK_SESSION_HANDLE session))                                              \
    X(C_InitPIN, CK_RV, (CK_SESSION_HANDLE session, const CK_CHAR* pin, CK_ULONG pinLen))        \
    X(C_SetPIN, CK_RV,                                                                           \
      (CK_SESSION_HANDLE session, const CK_CHAR* oldPin, CK_ULONG oldLen, const CK_CHAR* newPin, \
       CK_ULONG newLen))                                                                         \
    X(C_DigestInit, CK_RV, (CK_SESSION_HANDLE session, const CK_MECHANISM* mechanism))           \
    X(C_DigestUpdate, CK_RV, (CK_SESSION_HANDLE session, const CK_BYTE* part, CK_ULONG partLen)) \
    X(C_DigestFinal, CK_RV, (CK_SESSION_HANDLE session, CK_BYTE * digest, CK_ULONG * digestLen)) \
    X(C_CreateObject, CK_RV,                                                                     \
      (CK_SESSION_HANDLE session, const CK_ATTRIBUTE* attributes, CK_ULONG count,                \
       CK_OBJECT_HANDLE* object))                                                                \
    X(Z_GetZtStatus2_0, CK_ULONG, (CK_SLOT_ID slotId, ZtStatusRecord * record))                  \
    X(Z_GetZTIS, CK_RV, (CK_SESSION_HANDLE session, ZtisRecord * record))                        \
    X(Z_GetSPIF, CK_RV, (CK_SESSION_HANDLE session, SpifRecord * record))                        \
    X(Z_GetUIS, CK_RV, (CK_SESSION_HANDLE session, UisRecord * record))                          \
    X(Z_UPId_SetPIN, CK_RV,                                                                      \
      (CK_SESSION_HANDLE session, const CK_BYTE* record, CK_ULONG entryCount, CK_ULONG which))

// The entry for C_Logout becomes using C_Logout_t = CK_RV(*)(CK_SESSION_HANDLE session). The
// parameter list is a single macro argument because of its own parentheses, which also protect the
// commas inside it.
#define ZT_DECLARE_POINTER_TYPE(name, ret, params) using name##_t = ret(*) params;
// These types are the only description of the signatures. The loader casts an untyped address to
// them, so a wrong parameter in the list compiles and fails only when the call is made.
ZT_FUNCTION_LIST(ZT_DECLARE_POINTER_TYPE)
#undef ZT_DECLARE_POINTER_TYPE

struct ZtFunctionTable {
// The null default lets a fresh table count as incomplete, and assigning an empty one clears every
// pointer.
#define ZT_DECLARE_MEMBER(name, ret, params) name##_t name = nullptr;
    ZT_FUNCTION_LIST(ZT_DECLARE_MEMBER)
#undef ZT_DECLARE_MEMBER

    // True when every call of the contract is present.
    bool IsComplete() const;
};
