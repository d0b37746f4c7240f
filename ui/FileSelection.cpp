#include "app/PersonalizeDlg.h"

// Choosing the key files with the open-file dialog follows here.
void CPersonalizeDlg::OnBrowseIdentityFile() {}

void CPersonalizeDlg::OnBrowseUtilityFile() {}
