#pragma once

#include "DialogTemplate.h"

// Template 102, the main dialog, and template 100, the about box.
const DialogTemplate& PersonalizeDialogTemplate();
const DialogTemplate& AboutDialogTemplate();
