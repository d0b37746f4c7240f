#include "SessionTable.h"

CK_SESSION_HANDLE CSessionTable::Open(CK_SLOT_ID slotId, bool readWrite) {
    const CK_SESSION_HANDLE handle = nextHandle++;
    Session& session = sessions[handle];
    session.slotId = slotId;
    session.readWrite = readWrite;
    return handle;
}

Session* CSessionTable::Find(CK_SESSION_HANDLE handle) {
    const auto it = sessions.find(handle);
    return it != sessions.end() ? &it->second : nullptr;
}

void CSessionTable::CloseAllOn(CK_SLOT_ID slotId) {
    std::erase_if(sessions, [slotId](const auto& entry) { return entry.second.slotId == slotId; });
}

CK_ULONG CSessionTable::CountOn(CK_SLOT_ID slotId, bool readWriteOnly) const {
    CK_ULONG count = 0;
    for (const auto& [handle, session] : sessions) {
        if (session.slotId == slotId && (session.readWrite || !readWriteOnly)) ++count;
    }
    return count;
}
