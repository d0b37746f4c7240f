#pragma once

#include "ResourceIds.h"

// The file and password controls of the two key pages, shown and enabled together.
inline constexpr int IDENTITY_KEY_FILE_CONTROLS[] = {
    IDC_IDENTITY_PASSWORD_LABEL, IDC_IDENTITY_FILE_LABEL, IDC_IDENTITY_KEY_CAPTION,
    IDC_IDENTITY_PASSWORD,       IDC_IDENTITY_FILE,       IDC_IDENTITY_BROWSE,
};
inline constexpr int UTILITY_KEY_FILE_CONTROLS[] = {
    IDC_UTILITY_PASSWORD_LABEL, IDC_UTILITY_FILE_LABEL, IDC_UTILITY_KEY_CAPTION,
    IDC_UTILITY_PASSWORD,       IDC_UTILITY_FILE,       IDC_UTILITY_BROWSE,
};
