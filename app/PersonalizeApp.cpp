#include "PersonalizeApp.h"

#include "PersonalizeDlg.h"

bool CPersonalizeApp::Start(const ZtFunctionTable* table, CPrompter& prompter) {
    CPersonalizeDlg dialog(table, prompter);
    dialog.exec();
    dialog.engine.Finalize();
    return false;
}
