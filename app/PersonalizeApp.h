#pragma once

#include "FunctionTable.h"

class CPrompter;

// The application: runs the main dialog and finalises the token library after it. It keeps no
// state of its own.
class CPersonalizeApp {
public:
    // Always false: the process ends once the dialog has.
    bool Start(const ZtFunctionTable* table, CPrompter& prompter);
};
