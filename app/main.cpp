#include <QApplication>
#include <iostream>

#include "MessageBoxPrompter.h"
#include "PersonalizeApp.h"
#include "SessionBus.h"
#include "TokenLibrary.h"

namespace {

CPersonalizeApp theApp;

}  // namespace

int main(int argc, char* argv[]) {
    AvoidSessionBusAutolaunch();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mintrova"));
    // Lets Wayland compositors match the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("mintrova"));
    // A library that does not load leaves no table, and start-up reports that cryptoki could
    // not be initialised.
    CTokenLibrary library;
    if (!library.Load(CTokenLibrary::DEFAULT_LIBRARY_NAME,
                      CTokenLibrary::DefaultSearchDirectories())) {
        // The message box cannot say which file failed and why; the terminal can.
        library.ReportFailures(std::cerr);
    }
    CMessageBoxPrompter prompter;
    theApp.Start(library.Table(), prompter);
    return 0;
}
