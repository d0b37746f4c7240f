#pragma once

#include <string>

#include "FunctionTable.h"

class CPrompter;

// The application: runs the main dialog and finalises the token library after it. It keeps no
// state of its own.
class CPersonalizeApp {
public:
    // Always false: the process ends once the dialog has. startupFailure says why the program
    // could not start, and stays empty when it did or the operator chose to end it.
    bool Start(const ZtFunctionTable* table, CPrompter& prompter, std::string& startupFailure);
};
