#pragma once

#include <string>

#include "DialogWindow.h"

class CDataExchange;
class CPrompter;

// The about box on template 100: the program's name, its file version and the notices of the
// components it relies on. OK and the close box end it.
class CAboutDlg : public CDialogWindow {
public:
    // The executable whose version is shown, by its bare name as the platform looks it up.
    static constexpr const char* VERSION_FILE_NAME = "Mintrova";
    static constexpr const char* FILE_VERSION_PATH = "\\StringFileInfo\\040904B0\\FileVersion\\";

    // Looks the version up at once; the prompter only serves the box's data exchange.
    CAboutDlg(CPrompter& prompter, QWidget* parent = nullptr);

    // Empty when the lookup found no version.
    std::string versionText;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void LookUpVersion();
    void DoDataExchange(CDataExchange& exchange);

    CPrompter& prompter;
    bool initialized = false;
};
