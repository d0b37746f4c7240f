#pragma once

#include <string>
#include <vector>

// What a command-line tool says when its parser refuses the arguments, in the tools' own style
// (lower case, words quoted). Before a command was recognised the parser only knows that one is
// missing, so the first argument is named instead: an unknown option or an unknown command.
// arguments are the program's arguments without its name; unexpected are those the parser could
// not place, when that was its complaint.
std::string CommandLineProblem(const std::string& parserMessage, bool commandRecognised,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& unexpected = {});
