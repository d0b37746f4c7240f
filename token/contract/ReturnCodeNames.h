#pragma once

#include "Cryptoki.h"

// The bracketed name of a return code, for example "(CKR_PIN_INCORRECT)", or
// "(unrecognized error)" for a code the table does not hold.
const char* ReturnCodeName(CK_RV rv);
