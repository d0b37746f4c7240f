/*
 * Starts the built program as a child process without a usable display and compares its exit code
 * and output with a table of cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace {

// Mintrova on a terminal: what it answers without a window, and its exit status when it cannot
// open one. A signal would show as an exit code of -1.
TEST(ProgramTest, AnswersOnTheTerminalAndSaysWhyItCannotStart) {
    const std::vector<std::string> noDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int exitCode;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--version"}, noDisplay, 0, "Mintrova " MINTROVA_VERSION "\n", ""},
        {{"--help"}, noDisplay, 0, "Usage: Mintrova", ""},
        {{}, noDisplay, 1, "", "Mintrova: no display found"},
        {{},
         {"DISPLAY=:9999", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
         1,
         "",
         "cannot connect to DISPLAY \":9999\""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command = {MINTROVA_EXECUTABLE};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult result = RunProcess(command, "", c.environment);
        // Cases without arguments are named by their first environment entry, which tells
        // "DISPLAY" from "DISPLAY=:9999".
        const std::string name = c.arguments.empty() ? c.environment.front() : c.arguments.front();
        EXPECT_EQ(result.exitCode, c.exitCode) << name << "\n" << result.err;
        // Looks for a part of the text only, so "Usage: Mintrova" may be followed by more. An
        // empty expectation is found in any output and checks nothing.
        EXPECT_NE(result.out.find(c.out), std::string::npos) << name << ": " << result.out;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << name << ": " << result.err;
        // Closes that gap for the successful cases, which must write nothing to the error stream.
        if (c.exitCode == 0) {
            EXPECT_EQ(result.err, "") << name;
        }
    }
}

}  // namespace
