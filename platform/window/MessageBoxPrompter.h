#pragma once

#include <QStringList>

#include "Prompter.h"

class QWidget;

// The operator's real message boxes and open-file dialog, over the program's active window.
class CMessageBoxPrompter : public CPrompter {
public:
    MessageAnswer ShowMessage(const std::string& text, MessageIcon icon,
                              MessageButtons buttons) override;
    std::optional<std::string> ChooseOpenFile(const OpenFileRequest& request) override;

    // The filter list as the file dialog takes it: "Description (*.p12)" entries.
    static QStringList FilterList(const std::vector<FileFilter>& filters);

private:
    static QWidget* Owner();
};
