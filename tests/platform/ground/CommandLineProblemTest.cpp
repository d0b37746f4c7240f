/*
 * Runs a table of command line failures through CommandLineProblem and compares the text it
 * builds. A row gives the parser's own message, whether a command was recognised, the full
 * arguments and those left over. Leftover options are named, leftover plain values are told only
 * by their position, a missing command is explained from the first argument, and other parser
 * messages pass through almost unchanged.
 */
#include <gtest/gtest.h>

#include "CommandLineProblem.h"

namespace {

TEST(CommandLineProblemTest, NamesTheArgumentAParserCouldNotPlace) {
    const struct {
        const char* parserMessage;
        bool commandRecognised;
        // Positions count from 1 over this whole list, options included: in check, a.json, 1234,
        // --slot, 5678 the leftovers are arguments 3 and 5.
        std::vector<std::string> arguments;
        std::vector<std::string> unexpected;
        // An option is cut at its equals sign, so --pin=1234 is reported as "--pin" and its value
        // stays out of the text. "Could not" loses its capital, while SLOT keeps its own.
        const char* problem;
    } cases[] = {
        {"A subcommand is required", false, {}, {}, "a command is required"},
        {"A subcommand is required", false, {"--bogus"}, {}, R"(unknown option "--bogus")"},
        {"A subcommand is required", false, {"-V", "list"}, {}, R"(unknown option "-V")"},
        {"A subcommand is required",
         false,
         {"frobnicate", "1"},
         {},
         R"(unknown command "frobnicate")"},
        {"A subcommand is required", false, {"-"}, {}, R"(unknown command "-")"},
        {"A subcommand is required", false, {"a\"b\n"}, {}, R"(unknown command "a\"b\x0A")"},
        {"The following argument was not expected: --x",
         true,
         {"list", "--x"},
         {"--x"},
         "unknown option \"--x\""},
        {"The following argument was not expected: now",
         true,
         {"reset", "now"},
         {"now"},
         "argument 2 was not expected"},
        {"The following arguments were not expected: 1234 5678",
         true,
         {"check", "a.json", "1234", "--slot", "5678"},
         {"1234", "5678"},
         "arguments 3 and 5 were not expected"},
        {"The following argument was not expected: --pin=1234",
         true,
         {"list", "--pin=1234"},
         {"--pin=1234"},
         "unknown option \"--pin\""},
        {"The following arguments were not expected: -q list",
         false,
         {"-q", "list"},
         {"-q"},
         "unknown option \"-q\""},
        {"SLOT is required", true, {"show"}, {}, "SLOT is required"},
        {"Could not convert: SLOT = x", true, {"show", "x"}, {}, "could not convert: SLOT = x"},
        {"--slot: Value x not in range", true, {"check"}, {}, "--slot: Value x not in range"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            CommandLineProblem(c.parserMessage, c.commandRecognised, c.arguments, c.unexpected),
            c.problem);
    }
}

}  // namespace
