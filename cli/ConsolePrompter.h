#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "Prompter.h"

// The prompter of the command-line tool: messages go to standard error under the program's
// name, a question is asked on the terminal unless the operator answered it in advance, and
// there is no file dialog.
class CConsolePrompter : public CPrompter {
public:
    CConsolePrompter(std::ostream& errors, bool assumeYes);

    MessageAnswer ShowMessage(const std::string& text, MessageIcon icon,
                              MessageButtons buttons) override;
    std::optional<std::string> ChooseOpenFile(const OpenFileRequest& request) override;

    // The last message shown, for a result line.
    const std::string& LastMessage() const { return lastMessage; }
    void ForgetLastMessage() { lastMessage.clear(); }

    // While a capture lives, messages are kept for the caller instead of being written.
    class CCapture {
    public:
        explicit CCapture(CConsolePrompter& prompter);
        ~CCapture();
        CCapture(const CCapture&) = delete;
        CCapture& operator=(const CCapture&) = delete;
        const std::vector<std::string>& Messages() const { return owner.captured; }

    private:
        CConsolePrompter& owner;
    };

private:
    bool Confirm(const std::string& question);

    std::ostream& err;
    bool yes;
    bool capturing = false;
    std::vector<std::string> captured;
    std::string lastMessage;
};

// A message box's text as lines under the program's name.
std::string ConsoleText(const std::string& text);
