#include "CommandLineProblem.h"

#include <algorithm>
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

// An option's name, without a value given with it: --pin=1234 is named "--pin".
std::string OptionName(const std::string& option) {
    return QuotedText(option.substr(0, option.find('=')));
}

// Where the unexpected arguments stand (counted from 1), never what they say: a PIN typed by
// mistake as an argument would otherwise be printed.
std::string UnexpectedPositions(const std::vector<std::string>& arguments,
                                const std::vector<std::string>& unexpected) {
    std::vector<bool> taken(arguments.size(), false);
    std::vector<std::size_t> positions;
    for (const std::string& extra : unexpected) {
        for (std::size_t i = arguments.size(); i-- > 0;) {
            if (!taken[i] && arguments[i] == extra) {
                taken[i] = true;
                positions.push_back(i + 1);
                break;
            }
        }
    }
    std::sort(positions.begin(), positions.end());
    if (positions.empty()) return "an argument was not expected";
    std::string list;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (i > 0) list += i + 1 == positions.size() ? " and " : ", ";
        list += std::to_string(positions[i]);
    }
    if (positions.size() == 1) return "argument " + list + " was not expected";
    return "arguments " + list + " were not expected";
}

}  // namespace

std::string CommandLineProblem(const std::string& parserMessage, bool commandRecognised,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& unexpected) {
    if (!unexpected.empty()) {
        const auto option = std::find_if(unexpected.begin(), unexpected.end(), IsOption);
        if (option != unexpected.end()) return "unknown option " + OptionName(*option);
        return UnexpectedPositions(arguments, unexpected);
    }
    if (commandRecognised) return LowerFirstWord(parserMessage);
    if (arguments.empty()) return "a command is required";
    const std::string& first = arguments.front();
    return IsOption(first) ? "unknown option " + OptionName(first)
                           : "unknown command " + QuotedText(first);
}
