#include <signal.h>

#include <iostream>

#include "FormatText.h"
#include "ReturnCodeNames.h"
#include "SimLibrary.h"
#include "ToolCommands.h"

// Holds a session as another program would, so that the token answers CKR_SESSION_EXISTS to
// everyone else until this process is interrupted or killed.
int HoldBusy(const CStatePaths& paths, CK_SLOT_ID slotId) {
    sigset_t endSignals;
    sigemptyset(&endSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&endSignals, signal);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    CSimLibrary library(paths);
    CK_SESSION_HANDLE session = 0;
    const CK_RV rv = library.OpenSession(slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION, &session);
    if (rv != CKR_OK) {
        return ToolError(FormatText("cannot open a session on slot %lu %s",
                                    static_cast<unsigned long>(slotId), ReturnCodeName(rv)));
    }
    std::cout << "Holding a session on slot " << slotId << "; interrupt to release it."
              << std::endl;
    int received = 0;
    sigwait(&endSignals, &received);
    library.CloseSession(session);
    return 0;
}
