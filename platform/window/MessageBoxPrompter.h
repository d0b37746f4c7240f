#pragma once

#include <QCursor>
#include <QStringList>
#include <vector>

#include "Prompter.h"

class QDir;
class QWidget;

// The operator's real message boxes and open-file dialog, over the program's active window.
class CMessageBoxPrompter : public CPrompter {
public:
    // A box takes no key for this long after it appears: keys pressed before it, still queued,
    // and a bounced second press are not meant for it.
    static constexpr int KEY_ARMING_MS = 400;

    CMessageBoxPrompter();

    MessageAnswer ShowMessage(const std::string& text, MessageIcon icon,
                              MessageButtons buttons) override;
    std::optional<std::string> ChooseOpenFile(const OpenFileRequest& request) override;

    // The filter list as the file dialog takes it: "Description (*.p12)" entries.
    static QStringList FilterList(const std::vector<FileFilter>& filters);

    // The existing file a name typed without an extension stands for: the name with the default
    // extension as given, else with that extension in any other case; empty when there is none.
    static QString WithDefaultExtension(const QDir& folder, const QString& typedName,
                                        const QString& extension);

private:
    static QWidget* Owner();
};

// Lifts the program's override cursors (the wait cursor) while a question is up and puts them
// back as they were afterwards.
class CCursorLift {
public:
    CCursorLift();
    ~CCursorLift();
    CCursorLift(const CCursorLift&) = delete;
    CCursorLift& operator=(const CCursorLift&) = delete;

private:
    std::vector<QCursor> lifted;  // innermost first
};
