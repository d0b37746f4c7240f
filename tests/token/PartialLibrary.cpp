/*
 * Exports just C_Initialize and C_Finalize, both of which succeed without doing anything.
 */
#include "Cryptoki.h"

extern "C" CK_RV C_Initialize(void*) {
    return CKR_OK;
}
extern "C" CK_RV C_Finalize(void*) {
    return CKR_OK;
}
