/*
 * Prints the tool's error lines with their exit codes, 1 for a failed command and 2 for wrong
 * usage, and parses numeric arguments strictly.
 */
#include <charconv>
#include <iostream>

#include "ToolCommands.h"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

int Report(const std::string& message, int exitCode) {
    std::cerr << "ztck201-sim: " << message << "\n";
    return exitCode;
}

}  // namespace

int ToolError(const std::string& message) {
    return Report(message, EXIT_FAILED);
}

int UsageError(const std::string& message) {
    return Report(message + "; see ztck201-sim --help", EXIT_USAGE);
}

std::optional<std::uint64_t> ParseNumber(const std::string& text, std::uint64_t max) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
    // The whole text must be digits: "12a" stops at the a and "0x" at the x, so neither gives a
    // number.
    if (begin == end || error != std::errc() || stop != end || value > max) return std::nullopt;
    return value;
}
