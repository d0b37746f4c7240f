// ./run builds what it starts and nothing of the test suite: a new user's first window waits
// only for the program, the software token and the libraries it loads.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

const std::set<std::string> RUN_TARGETS = {"Mintrova", "ztck201", "ztck201-sim", "ztp12"};

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// The targets named after --target in one recorded command line.
std::set<std::string> TargetsOf(const std::string& commandLine) {
    std::istringstream words(commandLine);
    std::set<std::string> targets;
    bool named = false;
    for (std::string word; words >> word;) {
        if (named && !word.starts_with("-")) targets.insert(word);
        if (word.starts_with("-")) named = word == "--target";
    }
    return targets;
}

// cmake is replaced by a recorder, and without a display ./run stops after the build.
TEST(RunScriptTest, BuildsOnlyWhatItStarts) {
    const CTempDir dir;
    const std::string log = dir.File("cmake.log");
    const std::string fake = dir.File("cmake");
    std::ofstream(fake) << "#!/bin/sh\necho \"$*\" >>'" << log << "'\n";
    ASSERT_EQ(RunProcess({"chmod", "+x", fake}).exitCode, 0);

    const ProcessResult run = RunProcess({SOURCE_DIR "/run"}, "",
                                         {"PATH=" + dir.Path().string() + ":" + getenv("PATH"),
                                          "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<std::string> calls = Lines(log);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].starts_with("--build build")) << calls[1];
    EXPECT_EQ(TargetsOf(calls[1]), RUN_TARGETS) << calls[1];
}

// Each target ./run names is one the build knows.
TEST(RunScriptTest, ItsTargetsAreTheBuildsOwn) {
    const ProcessResult help = RunProcess({"cmake", "--build", BUILD_DIR, "--target", "help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    for (const std::string& target : RUN_TARGETS) {
        EXPECT_NE(help.out.find("... " + target + "\n"), std::string::npos) << target;
    }
}

}  // namespace
