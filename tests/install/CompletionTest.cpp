// The bash completions as bash-completion loads them, on the built tools and a state of the test's
// own.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "ChildProcess.h"
#include "SimTestSupport.h"

namespace {

// Checks what the shell completions offer for a half-typed command line. Each case passes through
// Offered, which starts a new bash on the COMPLETE script and turns its output into a sorted word
// list to compare with the expected one. The expected slots and serials depend on the tokens
// present, so the cases share one token state and their order matters.
constexpr const char* BASH_COMPLETION = "/usr/share/bash-completion/bash_completion";

// Sets the words of line as bash does before it calls a completion, calls the command's
// completion and prints what it offers.
constexpr const char* COMPLETE = R"(
source "$1" && source "$2/$3" || exit 1
COMP_LINE=$4
COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<<"$COMP_LINE"
[[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
completion=($(complete -p "$3")) || exit 1
"${completion[2]}" "$3" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

// A trailing space in line counts: "ztck201-sim show " gives the words ztck201-sim, show and an
// empty one, so COMP_CWORD is 2 and the slot is completed. "ztck201-sim sh" gives two words, so
// COMP_CWORD is 1 and the subcommand is completed.
std::vector<std::string> Offered(const std::string& line) {
    const std::string command = line.substr(0, line.find(' '));
    // The argument after the script becomes $0, so the four that follow are $1 to $4. TOOLS_DIR
    // goes first in PATH so that the built tools are found before installed ones.
    const auto run = RunProcess({"bash", "--norc", "-c", COMPLETE, "complete", BASH_COMPLETION,
                                 COMPLETIONS_DIR, command, line},
                                "", {"PATH=" TOOLS_DIR ":" + std::string(::getenv("PATH"))});
    // The script ends with printf, so the completion function's own status is not seen here.
    EXPECT_EQ(run.exitCode, 0) << line << "\n" << run.err;
    std::vector<std::string> words;
    std::istringstream in(run.out);
    for (std::string word; std::getline(in, word);) {
        // With an empty COMPREPLY, printf still prints one newline; dropping blank lines turns
        // that into an empty list.
        if (!word.empty()) words.push_back(word);
    }
    // The comparison is by position, so expected lists must be written in sorted order.
    std::sort(words.begin(), words.end());
    return words;
}

class CompletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(BASH_COMPLETION)) {
            GTEST_SKIP() << "bash-completion is not installed (scripts/deps.sh installs it)";
        }
    }
    // Built anew with the fixture for each test, before SetUp runs.
    CTemporaryState state;
};

using Words = std::vector<std::string>;

TEST_F(CompletionTest, OffersCommandsOptionsAndTheSlotsThatHoldATokenNow) {
    const Words slots = {"1", "2", "3", "4", "5"};
    const struct {
        const char* line;
        Words offered;
    } cases[] = {
        {"ztck201-sim ", {"busy", "export", "fault", "insert", "list", "remove", "reset", "show"}},
        {"ztck201-sim sh", {"show"}},
        {"ztck201-sim -", {"--help", "--version"}},
        {"ztck201-sim show ", slots},
        {"ztck201-sim export ", slots},
        {"ztck201-sim show 2 ", {}},
        {"ztck201-sim insert ", {}},
        {"ztck201-sim show 1 --", {"--digests", "--help", "--json"}},
        {"ztck201-sim insert 8 --m", {"--max-pin", "--min-pin", "--model"}},
        {"ztck201-sim insert 8 --label ", {}},
        {"ztck201-sim fault 1 --", {"--after", "--clear", "--help", "--once"}},
        {"mintrova-personalize ", {"check", "list", "personalize"}},
        {"mintrova-personalize --v", {"--version"}},
        {"mintrova-personalize list --", {"--help", "--json"}},
        {"mintrova-personalize check pilot.json --",
         {"--help", "--json", "--login", "--serial", "--slot"}},
        {"mintrova-personalize personalize pilot.json --",
         {"--all", "--help", "--jobs", "--json", "--keep-going", "--report", "--serial",
          "--skip-done", "--slot", "--yes"}},
        {"mintrova-personalize personalize pilot.json --slot ", slots},
        {"mintrova-personalize check pilot.json --serial VT00000",
         {"VT000001", "VT000002", "VT000003", "VT000004", "VT000005"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Offered(c.line), c.offered) << c.line;

    // Must follow the table, whose cases expect all five slots. Afterwards both tools' completions
    // have to leave out 3.
    ASSERT_EQ(RunTool({"remove", "3"}).exitCode, 0);
    EXPECT_EQ(Offered("ztck201-sim busy "), (Words{"1", "2", "4", "5"}));
    EXPECT_EQ(Offered("mintrova-personalize check pilot.json --slot "),
              (Words{"1", "2", "4", "5"}));
}

}  // namespace
