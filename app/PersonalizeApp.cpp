/*
 * Runs the dialog modally, then finalises its engine and copies the failure text while the dialog
 * still exists.
 */
#include "PersonalizeApp.h"

#include "PersonalizeDlg.h"

bool CPersonalizeApp::Start(const ZtFunctionTable* table, CPrompter& prompter,
                            std::string& startupFailure) {
    CPersonalizeDlg dialog(table, prompter);
    dialog.exec();
    dialog.engine.Finalize();
    startupFailure = dialog.startupFailure;
    return false;
}
