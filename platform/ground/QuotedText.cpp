/*
 * Escapes a text byte by byte between two added quotes.
 */
#include "QuotedText.h"

#include "FormatText.h"

std::string QuotedText(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // As a signed char, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            quoted += FormatText("\\x%02X", byte);
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}
