// Prints the version the about box finds, as run from wherever the test copied this program.

#include <QApplication>
#include <cstdio>

#include "AboutDlg.h"
#include "ScriptedPrompter.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    CScriptedPrompter prompter;
    const CAboutDlg about(prompter);
    std::printf("[%s]\n", about.versionText.c_str());
    return 0;
}
