// Builds the Debian packages as ./package does, checks them with lintian, unpacks both into one
// temporary root with dpkg-deb and runs the installed programs from there: the tree, which package
// holds what and the packages' relations, the hardening of the binaries, the software token's tool,
// Mintrova's start-up on the offscreen platform, and which token library Mintrova takes once a
// maker's library is installed.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "ChildProcess.h"
#include "ElfFacts.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What the start-up probe printed about one run of Mintrova.
struct StartupReport {
    ProcessResult run;
    std::vector<std::string> messages;
    std::vector<std::string> fields;
    std::vector<std::string> libraries;
    std::vector<std::string> versions;  // as the about box shows them
    bool started = false;
};

StartupReport ReadReport(ProcessResult run) {
    StartupReport report;
    for (const auto& line : Lines(run.out)) {
        // Without trailing blanks: a token label fills its 32 characters with them.
        const auto take = [&](const std::string& tag, std::vector<std::string>& into) {
            if (!line.starts_with(tag)) return;
            const auto end = line.find_last_not_of(' ');
            into.push_back(line.substr(tag.size(), end + 1 - tag.size()));
        };
        take("probe: message ", report.messages);
        take("probe: field ", report.fields);
        take("probe: library ", report.libraries);
        take("probe: version ", report.versions);
        report.started |= line == "probe: started";
    }
    report.run = std::move(run);
    return report;
}

// Symbolic links and ".." resolved, also for a file already removed again.
bool SamePath(const fs::path& a, const fs::path& b) {
    return fs::weakly_canonical(a) == fs::weakly_canonical(b);
}

// Width and height from a PNG file's header chunk.
std::array<std::uint32_t, 2> PngSize(const fs::path& file) {
    std::array<unsigned char, 24> header{};
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(header.data()), 24);
    const auto bigEndian = [&](std::size_t at) {
        return std::uint32_t{header[at]} << 24 | std::uint32_t{header[at + 1]} << 16 |
               std::uint32_t{header[at + 2]} << 8 | header[at + 3];
    };
    return {bigEndian(16), bigEndian(20)};
}

// A program of the test's own, when the machine has it.
bool HasProgram(const char* program) {
    return RunProcess({"sh", "-c", std::string("command -v ") + program}).exitCode == 0;
}

class InstalledPackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        temp = std::make_unique<CTempDir>();
        const auto out = temp->Path() / "out";
        const auto made = RunProcess({"cpack", "--config", CPACK_CONFIG, "-B", out.string()});
        for (const auto& entry : fs::directory_iterator(out)) {
            if (entry.path().extension() != ".deb") continue;
            const auto name = RunProcess({"dpkg-deb", "-f", entry.path().string(), "Package"});
            packages[Lines(name.out).empty() ? "" : Lines(name.out)[0]] = entry.path();
        }
        if (made.exitCode != 0 || packages.size() != 3 || !packages.contains("mintrova") ||
            !packages.contains("mintrova-personalize") || !packages.contains("ztck201-sim")) {
            problem = "cpack did not make mintrova, mintrova-personalize and ztck201-sim:\n" +
                      made.out + made.err;
            return;
        }
        for (const auto& [name, file] : packages) {
            const auto unpacked = RunProcess({"dpkg-deb", "-x", file.string(), Root().string()});
            if (unpacked.exitCode != 0)
                problem += "dpkg-deb -x " + name + " failed:\n" + unpacked.err;
        }
    }
    static void TearDownTestSuite() { temp.reset(); }

    void SetUp() override { ASSERT_TRUE(problem.empty()) << problem; }

    static fs::path Root() { return temp->Path() / "root"; }
    static fs::path Installed(const std::string& path) { return Root() / "usr" / path; }
    static fs::path BundledToken() { return Installed("lib/mintrova/ztck201-sim/libztck201.so"); }

    // Each run gets a fresh state directory, so every token is the default set's.
    StartupReport StartMintrova(const std::vector<std::string>& environment = {},
                                const std::string& program = "bin/Mintrova") {
        const CTempDir state;
        std::vector<std::string> changes = {"QT_QPA_PLATFORM=offscreen",
                                            "ZTCK201_SIM_HOME=" + state.File("sim"),
                                            "LD_PRELOAD=" STARTUP_PROBE_PATH, "LD_LIBRARY_PATH"};
        changes.insert(changes.end(), environment.begin(), environment.end());
        // The probe gives up by itself; the timeout covers a probe that did not load.
        return ReadReport(RunProcess({"timeout", "120", Installed(program).string()}, "", changes));
    }

    static std::unique_ptr<CTempDir> temp;
    static std::map<std::string, fs::path> packages;
    static std::string problem;
};

std::unique_ptr<CTempDir> InstalledPackageTest::temp;
std::map<std::string, fs::path> InstalledPackageTest::packages;
std::string InstalledPackageTest::problem;

// The software token is recommended, so it can be removed alone. Qt's X11 and offscreen platform
// plugins come with libqt6gui6; qt6-qpa-plugins holds only others and is not needed. The
// command-line tool's package needs no Qt, and the program needs it for the PKCS#12 library.
TEST_F(InstalledPackageTest, PackagesDependOnTheirRuntimesAndMintrovaRecommendsTheSoftwareToken) {
    const struct {
        const char* package;
        const char* field;
        std::vector<std::string> names;
    } cases[] = {
        {"mintrova",
         "Depends",
         {"libqt6widgets6", "libqt6gui6", "libqt6core6", "libssl3",
          "mintrova-personalize (= " MINTROVA_VERSION "-1)"}},
        {"mintrova", "Recommends", {"ztck201-sim"}},
        {"mintrova-personalize", "Depends", {"libssl3", "libstdc++6"}},
        {"mintrova-personalize", "Recommends", {"ztck201-sim"}},
        {"ztck201-sim", "Depends", {"libssl3", "libstdc++6"}},
    };
    for (const auto& c : cases) {
        const auto field = RunProcess({"dpkg-deb", "-f", packages[c.package].string(), c.field});
        ASSERT_EQ(field.exitCode, 0) << field.err;
        for (const auto& name : c.names) {
            EXPECT_NE(field.out.find(name), std::string::npos)
                << c.package << " " << c.field << ": " << name << " in " << field.out;
        }
    }
    const auto depends = RunProcess({"dpkg-deb", "-f", packages["mintrova"].string(), "Depends"});
    EXPECT_EQ(depends.out.find("ztck201-sim"), std::string::npos) << depends.out;
    EXPECT_EQ(depends.out.find("qt6-qpa-plugins"), std::string::npos) << depends.out;
    const auto headless =
        RunProcess({"dpkg-deb", "-f", packages["mintrova-personalize"].string(), "Depends"});
    EXPECT_EQ(headless.out.find("qt"), std::string::npos) << headless.out;
    EXPECT_EQ(headless.out.find("mintrova"), std::string::npos) << headless.out;
}

// At full strength: informational, pedantic and experimental tags too.
TEST_F(InstalledPackageTest, LintianFindsNothingAtFullStrength) {
    if (!HasProgram("lintian"))
        GTEST_SKIP() << "lintian is not installed (scripts/deps.sh installs it)";
    const auto checked =
        RunProcess({"lintian", "-I", "-E", "--pedantic", "--fail-on", "error,warning,info,pedantic",
                    packages["mintrova"].string(), packages["mintrova-personalize"].string(),
                    packages["ztck201-sim"].string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    for (const auto& line : Lines(checked.out)) {
        for (const char* kind : {"E: ", "W: ", "I: ", "P: ", "X: "}) {
            EXPECT_FALSE(line.starts_with(kind)) << line;
        }
    }
}

TEST_F(InstalledPackageTest, EachPackageHoldsItsPart) {
    const struct {
        const char* package;
        std::vector<std::string> paths;
    } cases[] = {
        {"mintrova",
         {"bin/Mintrova", "share/applications/mintrova.desktop",
          "share/metainfo/org.mintrova.Mintrova.metainfo.xml", "share/man/man1/Mintrova.1.gz",
          "share/doc/mintrova/copyright", "share/doc/mintrova/changelog.Debian.gz"}},
        {"mintrova-personalize",
         {"bin/mintrova-personalize", "lib/mintrova/ztp12/libztp12.so",
          "share/man/man1/mintrova-personalize.1.gz", "share/doc/mintrova-personalize/copyright",
          "share/doc/mintrova-personalize/changelog.Debian.gz",
          "share/bash-completion/completions/mintrova-personalize"}},
        {"ztck201-sim",
         {"bin/ztck201-sim", "lib/mintrova/ztck201-sim/libztck201.so",
          "lib/mintrova/ztck201-sim/libztck201-pkcs11.so",
          "share/p11-kit/modules/ztck201-sim.module", "share/man/man1/ztck201-sim.1.gz",
          "share/doc/ztck201-sim/copyright", "share/doc/ztck201-sim/changelog.Debian.gz",
          "share/bash-completion/completions/ztck201-sim"}},
    };
    for (const auto& c : cases) {
        const auto listed = RunProcess({"dpkg-deb", "--contents", packages[c.package].string()});
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        for (const auto& path : c.paths) {
            EXPECT_TRUE(fs::is_regular_file(Installed(path))) << path;
            EXPECT_NE(listed.out.find("./usr/" + path + "\n"), std::string::npos)
                << c.package << " holds " << path;
        }
    }
    // Nothing of the window system in the headless package.
    const auto headless =
        RunProcess({"dpkg-deb", "--contents", packages["mintrova-personalize"].string()});
    for (const char* windowed : {"Mintrova", "icons", "applications", "metainfo"}) {
        EXPECT_EQ(headless.out.find(windowed), std::string::npos) << windowed << headless.out;
    }
    // The lower-case command and its manual page, as links beside their targets.
    const auto listed = RunProcess({"dpkg-deb", "--contents", packages["mintrova"].string()});
    for (const std::string link :
         {"bin/mintrova -> Mintrova\n", "share/man/man1/mintrova.1.gz -> Mintrova.1.gz\n"}) {
        EXPECT_NE(listed.out.find("./usr/" + link), std::string::npos) << link << listed.out;
    }
}

TEST_F(InstalledPackageTest, BinariesAreHardened) {
    const auto files = ElfFilesUnder(Root());
    ASSERT_EQ(files.size(), 6u);  // three programs, three libraries
    for (const auto& file : files) {
        const auto facts = ReadElfFacts(file);
        ASSERT_TRUE(facts) << file;
        EXPECT_EQ(MissingHardening(*facts), std::vector<std::string>{}) << file;
        for (const auto& element : facts->runPaths) EXPECT_TRUE(element.starts_with("$ORIGIN/"));
    }
    for (const char* program : {"bin/Mintrova", "bin/mintrova-personalize", "bin/ztck201-sim"}) {
        const auto facts = ReadElfFacts(Installed(program));
        ASSERT_TRUE(facts) << program;
        EXPECT_TRUE(facts->stackProtected) << program;
        EXPECT_FALSE(facts->fortifiedCalls.empty()) << program;
    }
}

// p11-kit's module file names the standard module where the package puts it, and that module
// serves the virtual tokens as installed.
TEST_F(InstalledPackageTest, RegistersTheStandardModuleWithP11Kit) {
    std::ostringstream moduleFile;
    moduleFile << std::ifstream(Installed("share/p11-kit/modules/ztck201-sim.module")).rdbuf();
    EXPECT_NE(
        moduleFile.str().find("\nmodule: /usr/lib/mintrova/ztck201-sim/libztck201-pkcs11.so\n"),
        std::string::npos)
        << moduleFile.str();
    if (RunProcess({"sh", "-c", "command -v pkcs11-tool"}).exitCode != 0) {
        GTEST_SKIP() << "pkcs11-tool is not installed";
    }
    const CTempDir state;
    const auto listed =
        RunProcess({"pkcs11-tool", "--module",
                    Installed("lib/mintrova/ztck201-sim/libztck201-pkcs11.so").string(), "-L"},
                   "", {"ZTCK201_SIM_HOME=" + state.File("sim")});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("(0x1): Zentaro Virtual Reader 1\n"), std::string::npos)
        << listed.out;
}

// The command-line tool finds the PKCS#12 library and the bundled software token as installed.
TEST_F(InstalledPackageTest, TheCommandLineToolRunsOnTheBundledToken) {
    const CTempDir state;
    const auto listed = RunProcess({Installed("bin/mintrova-personalize").string(), "list"}, "",
                                   {"ZTCK201_SIM_HOME=" + state.File("sim"), "LD_LIBRARY_PATH"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_TRUE(listed.out.starts_with("slot 1: identity, serial \"VT000001\"")) << listed.out;
}

TEST_F(InstalledPackageTest, LaysOutProgramsLibrariesAndDesktopIntegration) {
    // The place of a maker's library stays free.
    EXPECT_FALSE(fs::exists(Installed("lib/libztck201.so")));
    for (const std::uint32_t size : {16u, 32u, 48u, 64u, 128u, 256u}) {
        const auto dir = std::to_string(size) + "x" + std::to_string(size);
        const auto icon = Installed("share/icons/hicolor/" + dir + "/apps/mintrova.png");
        ASSERT_TRUE(fs::is_regular_file(icon)) << icon;
        EXPECT_EQ(PngSize(icon), (std::array<std::uint32_t, 2>{size, size})) << icon;
    }
    const auto valid = RunProcess(
        {"desktop-file-validate", Installed("share/applications/mintrova.desktop").string()});
    EXPECT_EQ(valid.exitCode, 0);
    EXPECT_EQ(valid.out + valid.err, "");
}

TEST_F(InstalledPackageTest, AppStreamMetainfoIsValid) {
    if (!HasProgram("appstreamcli")) {
        GTEST_SKIP() << "appstreamcli is not installed (scripts/deps.sh installs appstream)";
    }
    const auto metainfo = Installed("share/metainfo/org.mintrova.Mintrova.metainfo.xml");
    const auto valid = RunProcess({"appstreamcli", "validate", "--no-net", metainfo.string()});
    EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
}

TEST_F(InstalledPackageTest, SimToolListsTheDefaultTokens) {
    const CTempDir state;
    const auto version = RunProcess({Installed("bin/ztck201-sim").string(), "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "ztck201-sim " MINTROVA_VERSION "\n");
    const auto listed = RunProcess({Installed("bin/ztck201-sim").string(), "list"}, "",
                                   {"ZTCK201_SIM_HOME=" + state.File("sim")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const auto lines = Lines(listed.out);
    ASSERT_EQ(lines.size(), 6u) << listed.out;  // a heading and the five default tokens
    EXPECT_NE(lines[1].find("VT000001"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("Virtual Identity Token"), std::string::npos) << lines[1];
}

// Slot 1 of the default set comes first in the reader list and is the token read at start-up,
// under either of the program's names.
TEST_F(InstalledPackageTest, MintrovaStartsOnItsSoftwareTokenWithoutAnySetting) {
    for (const char* program : {"bin/Mintrova", "bin/mintrova"}) {
        const auto report = StartMintrova({}, program);
        ASSERT_TRUE(report.started) << program << "\n" << report.run.out << report.run.err;
        EXPECT_EQ(report.run.exitCode, 0) << report.run.err;
        ASSERT_EQ(report.messages.size(), 1u) << report.run.out;
        EXPECT_EQ(report.messages[0], "This utility is for pilot and evaluation purposes only.");
        EXPECT_EQ(report.fields, (std::vector<std::string>{"VT000001", "Virtual Identity Token"}));
        ASSERT_EQ(report.libraries.size(), 1u) << report.run.out;
        EXPECT_TRUE(SamePath(report.libraries[0], BundledToken())) << report.libraries[0];
        // The version resource outlives the package's stripping of the program, and the
        // lower-case link finds it under the program's own name.
        EXPECT_EQ(report.versions, std::vector<std::string>{MINTROVA_VERSION}) << program << "\n"
                                                                               << report.run.out;
    }
}

// A copy of the software token stands in for the maker's library. A directory of LD_LIBRARY_PATH
// stands in for the system's library path, which a test may not write to; the loader searches
// both before it looks at the program's run path.
TEST_F(InstalledPackageTest, AMakersLibraryComesBeforeTheSoftwareToken) {
    const struct {
        const char* where;
        fs::path dir;
        std::vector<std::string> environment;
    } cases[] = {
        {"in the loader's search path",
         temp->Path() / "maker",
         {"LD_LIBRARY_PATH=" + (temp->Path() / "maker").string()}},
        {"in lib/ beside the installation's bin/", Installed("lib"), {}},
    };
    for (const auto& c : cases) {
        fs::create_directories(c.dir);
        const auto maker = c.dir / "libztck201.so";
        fs::copy_file(BundledToken(), maker);
        const auto report = StartMintrova(c.environment);
        fs::remove(maker);
        ASSERT_TRUE(report.started) << c.where << "\n" << report.run.out << report.run.err;
        ASSERT_EQ(report.libraries.size(), 1u) << c.where << "\n" << report.run.out;
        EXPECT_TRUE(SamePath(report.libraries[0], maker)) << c.where << ": " << report.libraries[0];
    }
}

}  // namespace
