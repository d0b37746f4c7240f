#pragma once

#include <string>
#include <string_view>

// A text in double quotes that stays one line whatever it holds: a quote or a backslash is
// escaped with a backslash and a control character written as \xNN, so a label read from a token
// cannot end the quoted text early or break the line it is printed on.
std::string QuotedText(std::string_view text);
