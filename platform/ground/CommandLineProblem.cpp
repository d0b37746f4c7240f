#include "CommandLineProblem.h"

#include <cctype>

#include "QuotedText.h"

namespace {

bool IsLower(char c) {
    return std::islower(static_cast<unsigned char>(c)) != 0;
}

// "The following argument..." becomes "the following argument...", but a name in capitals such
// as "SLOT is required" stays as the help shows it.
std::string LowerFirstWord(std::string message) {
    if (message.size() > 1 && IsLower(message[1])) {
        message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    }
    return message;
}

bool IsOption(const std::string& argument) {
    return argument.size() > 1 && argument[0] == '-';
}

}  // namespace

std::string CommandLineProblem(const std::string& parserMessage, bool commandRecognised,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& unexpected) {
    if (!unexpected.empty()) {
        const std::string& first = unexpected.front();
        return (IsOption(first) ? "unknown option " : "unexpected argument ") + QuotedText(first);
    }
    if (commandRecognised) return LowerFirstWord(parserMessage);
    if (arguments.empty()) return "a command is required";
    const std::string& first = arguments.front();
    return (IsOption(first) ? "unknown option " : "unknown command ") + QuotedText(first);
}
