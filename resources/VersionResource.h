#pragma once

#include "VersionBlock.h"

// The program's version resource: the fixed file and product versions, the US English string
// table 040904B0 and its translation entry.
VersionEntry ProgramVersionResource();
