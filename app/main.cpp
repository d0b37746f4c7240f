#include <CLI/CLI.hpp>
#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "MessageBoxPrompter.h"
#include "PersonalizeApp.h"
#include "SessionBus.h"
#include "TokenLibrary.h"

namespace {

CPersonalizeApp theApp;

constexpr int EXIT_STARTUP_FAILED = 1;

// --help and --version answer on the terminal without a window; any other argument is left to
// the toolkit (-platform, -display and the like). The exit status when the program should end.
std::optional<int> AnswerCommandLine(int argc, char** argv) {
    CLI::App app("Personalizes Zentaro test tokens in a window.", "Mintrova");
    app.set_version_flag("--version", "Mintrova " MINTROVA_VERSION);
    app.allow_extras();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    return std::nullopt;
}

QtMessageHandler toolkitMessages = nullptr;

// The toolkit ends a program that finds no display with abort(); the operator gets the reason
// and a plain failure status instead.
void NoDisplayEndsTheProgram(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    if (type != QtFatalMsg) {
        if (toolkitMessages != nullptr) toolkitMessages(type, context, message);
        return;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::cerr << "Mintrova: no display found to open the window on";
    if (display != nullptr) {
        std::cerr << " (cannot connect to DISPLAY \"" << display << "\")";
    } else if (wayland != nullptr) {
        std::cerr << " (cannot connect to WAYLAND_DISPLAY \"" << wayland << "\")";
    } else {
        std::cerr << " (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    }
    std::cerr << "; start it from a desktop session" << std::endl;
    std::_Exit(EXIT_STARTUP_FAILED);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const auto answered = AnswerCommandLine(argc, argv)) return *answered;
    AvoidSessionBusAutolaunch();
    toolkitMessages = qInstallMessageHandler(NoDisplayEndsTheProgram);
    QApplication application(argc, argv);
    qInstallMessageHandler(toolkitMessages);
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
    std::string startupFailure;
    theApp.Start(library.Table(), prompter, startupFailure);
    if (startupFailure.empty()) return EXIT_SUCCESS;
    std::cerr << "Mintrova: " << startupFailure << std::endl;
    return EXIT_STARTUP_FAILED;
}
