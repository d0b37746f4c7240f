#pragma once

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <vector>

#include "OpenSslPtr.h"
#include "VirtualToken.h"

using DigestContext = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

struct Session {
    CK_SLOT_ID slotId = 0;
    bool readWrite = false;
    DigestContext digest;               // the active digest operation, if any
    std::vector<StoredObject> objects;  // session objects, gone with the session
};

// The open sessions of this process, by handle.
class CSessionTable {
public:
    CK_SESSION_HANDLE Open(CK_SLOT_ID slotId, bool readWrite);
    Session* Find(CK_SESSION_HANDLE handle);
    void Close(CK_SESSION_HANDLE handle) { sessions.erase(handle); }
    void CloseAllOn(CK_SLOT_ID slotId);
    CK_ULONG CountOn(CK_SLOT_ID slotId, bool readWriteOnly = false) const;

private:
    std::map<CK_SESSION_HANDLE, Session> sessions;
    CK_SESSION_HANDLE nextHandle = 1;
};
