/*
 * Declares the functions whose addresses Module.cpp puts into the function list. A client's call
 * arrives through that list with the standard's own types, where CK_ULONG has the host's word
 * size. The contract's 32-bit declarations therefore must not be included here; ModuleCore.h
 * carries values across in plain types.
 */
#pragma once

// The calls the standard module offers, each with the standard's signature, by group: the
// library and its slots (InfoCalls.cpp), sessions and PINs (SessionCalls.cpp), objects
// (ObjectCalls.cpp), and signatures and decryptions (KeyCalls.cpp). Module.cpp lists them.

#include <p11-kit/pkcs11.h>

namespace StandardCalls {

// Each name is the standard's without its C_ prefix, since Module.cpp joins the two by macro.
// Renaming one here breaks the list there.
CK_RV GetInfo(CK_INFO_PTR info);
CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count);
CK_RV GetSlotInfo(CK_SLOT_ID slotId, CK_SLOT_INFO_PTR info);
CK_RV GetTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO_PTR info);
CK_RV GetMechanismList(CK_SLOT_ID slotId, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count);
CK_RV GetMechanismInfo(CK_SLOT_ID slotId, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info);

CK_RV OpenSession(CK_SLOT_ID slotId, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                  CK_SESSION_HANDLE_PTR session);
CK_RV CloseSession(CK_SESSION_HANDLE session);
CK_RV CloseAllSessions(CK_SLOT_ID slotId);
CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info);
CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen);
CK_RV Logout(CK_SESSION_HANDLE session);
CK_RV SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen,
             CK_UTF8CHAR_PTR newPin, CK_ULONG newLen);

// A search spans three calls, so its progress has to outlive each of them; SessionWork in
// ModuleGuard.h has the fields for it, one set per session.
CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR pattern, CK_ULONG count);
CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxCount,
                  CK_ULONG_PTR count);
CK_RV FindObjectsFinal(CK_SESSION_HANDLE session);
CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_PTR requests, CK_ULONG count);

// SessionWork holds signing and decryption in two separate pointers, so the one does not take the
// other's place in a session.
CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
           CK_ULONG_PTR signatureLength);
CK_RV SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length);
CK_RV SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength);
CK_RV DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
CK_RV Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR encrypted, CK_ULONG length, CK_BYTE_PTR data,
              CK_ULONG_PTR dataLength);
CK_RV DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length, CK_BYTE_PTR out,
                    CK_ULONG_PTR outLength);
CK_RV DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG_PTR dataLength);

}  // namespace StandardCalls
