#include "app/PersonalizeDlg.h"
#include "ui/AboutDlg.h"

void CPersonalizeDlg::OnAbout() {
    CAboutDlg about(prompter, this);
    about.exec();
}
