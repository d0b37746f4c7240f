/*
 * Runs the about box modally over this dialog, sharing its prompter.
 */
#include "AboutDlg.h"
#include "PersonalizeDlg.h"

void CPersonalizeDlg::OnAbout() {
    CAboutDlg about(prompter, this);
    about.exec();
}
