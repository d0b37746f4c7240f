#include "app/PersonalizeDlg.h"

void CPersonalizeDlg::OnPersonalizeToken() {
    // The final checks; the marks and tab frowns tell what is missing.
    ValidateTokenPage();
    ValidateIdentityKeyPage();
    ValidateUtilityKeyPage();
    ValidateIdentityPinPage();
    ValidateUserPinPage();
    if (!UpdatePersonalizeButton()) return;
    // Loading the key files and the engine's run follow here.
}
