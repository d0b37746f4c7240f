#pragma once

#include <optional>
#include <string>
#include <vector>

// Every message box carries the program's name as its caption.
inline constexpr const char* PROGRAM_CAPTION = "Mintrova";

enum class MessageIcon { Warning, Information, Question };
// A question whose OK destroys something has Cancel for its default, so that a key meant for
// something else never answers it with OK.
enum class MessageButtons { Ok, OkCancel, OkCancelDestructive };
enum class MessageAnswer { Ok, Cancel };

struct FileFilter {
    std::string description;
    std::string pattern;  // "*.p12;*.pfx" style, several patterns separated by ';'
};

struct OpenFileRequest {
    std::string title;
    std::string initialName;
    std::vector<FileFilter> filters;
    std::string defaultExtension;  // appended to a typed name that has no extension
    std::string initialFolder;     // where the dialog opens; empty for the working folder
    bool hideReadOnly = true;
};

// The one way the program asks the operator anything: real dialogs in the program, a script in
// tests. Widget code never opens a message box or a file dialog by itself.
class CPrompter {
public:
    virtual ~CPrompter() = default;
    virtual MessageAnswer ShowMessage(const std::string& text, MessageIcon icon,
                                      MessageButtons buttons) = 0;
    // The chosen file, or nothing when the operator cancels.
    virtual std::optional<std::string> ChooseOpenFile(const OpenFileRequest& request) = 0;
};

void ShowWarning(CPrompter& prompter, const std::string& text);
void ShowInformation(CPrompter& prompter, const std::string& text);
