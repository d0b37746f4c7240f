#include "app/PersonalizeDlg.h"

// The about box (template 100) follows here.
void CPersonalizeDlg::OnAbout() {}
