/*
 * Writes messages and questions to the error stream and reads the answers. ShowMessage goes two
 * ways: a message with only an OK button becomes the last message and is either captured or
 * written, while any other goes to Confirm, which neither captures nor remembers it.
 */
#include "ConsolePrompter.h"

#include <unistd.h>

#include <iostream>

#include "SecretEntry.h"

namespace {

constexpr const char* PROGRAM_NAME = "mintrova-personalize";

}  // namespace

// A break is written only before the next character, so blank lines and a trailing newline vanish:
// "a", two newlines, "b" and a newline give "a" and an indented "b".
std::string ConsoleText(const std::string& text) {
    std::string out = std::string(PROGRAM_NAME) + ": ";
    bool lineStart = false;
    for (const char c : text) {
        if (c == '\n') {
            lineStart = true;
            continue;
        }
        if (lineStart) out += "\n  ";
        lineStart = false;
        out += c;
    }
    return out;
}

CConsolePrompter::CConsolePrompter(std::ostream& errors, bool assumeYes)
    : err(errors), yes(assumeYes) {}

MessageAnswer CConsolePrompter::ShowMessage(const std::string& text, MessageIcon,
                                            MessageButtons buttons) {
    if (buttons != MessageButtons::Ok) {
        return Confirm(text) ? MessageAnswer::Ok : MessageAnswer::Cancel;
    }
    lastMessage = text;
    if (capturing) {
        captured.push_back(text);
    } else {
        err << ConsoleText(text) << std::endl;
    }
    return MessageAnswer::Ok;
}

std::optional<std::string> CConsolePrompter::ChooseOpenFile(const OpenFileRequest&) {
    return std::nullopt;
}

bool CConsolePrompter::Confirm(const std::string& question) {
    if (yes) return true;
    err << ConsoleText(question) << std::endl;
    if (::isatty(STDIN_FILENO) != 1) {
        err << PROGRAM_NAME << ": no terminal to answer on; give --yes to go on without asking"
            << std::endl;
        return false;
    }
    err << "Type yes to continue: " << std::flush;
    std::string answer;
    if (!ReadAnswer(answer)) return false;
    return answer == "yes" || answer == "y" || answer == "YES" || answer == "Yes";
}

CConsolePrompter::CCapture::CCapture(CConsolePrompter& prompter) : owner(prompter) {
    owner.capturing = true;
    // Messages are cleared here and not when a capture ends, so each capture starts empty.
    owner.captured.clear();
}

CConsolePrompter::CCapture::~CCapture() {
    owner.capturing = false;
}
