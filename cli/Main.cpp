// mintrova-personalize: personalizes tokens without the dialog, on the dialog's own rules.

#include <unistd.h>
#include <CLI/CLI.hpp>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLineProblem.h"
#include "HeadlessCommands.h"
#include "TokenLibrary.h"

namespace {

// Writes the message as one line on standard error and returns the usage exit code, so main can
// report and leave in a single return statement.
int UsageError(const std::string& message) {
    std::cerr << "mintrova-personalize: " << message << "; see mintrova-personalize --help\n";
    return EXIT_USAGE;
}

// More at once than any reader rig holds is a typing mistake.
constexpr unsigned MAX_JOBS = 64;

// The one place that the options of list, check and personalize are parsed into. The parser keeps
// references to these fields, so the object must outlive the parse call, and the --json of all
// three commands sets the same flag.
struct Arguments {
    std::string settings;
    TokenChoice choice;
    HeadlessOptions options;
};

// --slot and --serial of a command; --all where the command takes it.
void AddChoice(CLI::App* command, Arguments& args, bool withAll) {
    auto* slot = command->add_option("--slot", args.choice.slotId, "the token in this slot");
    auto* serial =
        command->add_option("--serial", args.choice.serial, "the token with this serial");
    // Excluding works both ways, so giving both options is a parse error in whichever order they
    // come. Giving neither passes here.
    slot->excludes(serial);
    if (withAll) {
        // Only personalize passes withAll as true, so for check the all field keeps its false.
        auto* all = command->add_flag("--all", args.choice.all, "every accepted token in turn");
        all->excludes(slot)->excludes(serial);
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Personalizes Zentaro test tokens without the dialog, on the dialog's rules.",
                 "mintrova-personalize");
    // Exactly one command must be given. The dispatch at the end of main relies on this: what is
    // not the slot run, list or check can only be personalize.
    app.require_subcommand(1);
    app.set_version_flag("--version", "mintrova-personalize " MINTROVA_VERSION);
    Arguments args;

    auto* list = app.add_subcommand("list", "every slot with a token, and whether it is accepted");
    list->add_flag("--json", args.options.asJson, "as JSON");
    auto* check = app.add_subcommand("check", "every problem of the settings for the tokens");
    check->add_option("SETTINGS", args.settings, "the settings file")->required();
    AddChoice(check, args, false);
    check->add_flag("--json", args.options.asJson, "the results as one JSON document");
    check->add_flag("--login", args.options.proveLogin,
                    "log in and out with the SO PIN on the first chosen token");
    auto* personalize = app.add_subcommand("personalize", "personalize tokens with the settings");
    personalize->add_option("SETTINGS", args.settings, "the settings file")->required();
    AddChoice(personalize, args, true);
    personalize->add_flag("--yes", args.options.assumeYes,
                          "do not ask before destroying a token's contents");
    personalize->add_flag("--json", args.options.asJson, "the results as one JSON document");
    personalize->add_option("--report", args.options.reportPath,
                            "append a JSON line per token to this file");
    personalize->add_option("--skip-done", args.options.skipDonePath,
                            "skip the tokens this report shows personalized with these settings");
    // A number outside 1 to 64, such as 0 or 65, fails in the parser and ends as a usage error.
    // Without the option the default of 1 stays.
    personalize
        ->add_option("--jobs", args.options.jobs,
                     "personalize up to N tokens at once, each in a process of its own")
        ->check(CLI::Range(1u, MAX_JOBS));
    personalize->add_flag("--keep-going", args.options.keepGoing,
                          "go on after a token refused the SO PIN");

    // One token of a --jobs batch; not a command for people, so not in the help.
    auto* slotRun = app.add_subcommand(SLOT_RUN_COMMAND, "")->group("");
    // These are kept apart from the shared arguments. Both options are required, and their names
    // must match the argument list that CSlotJobs::Start builds.
    CK_SLOT_ID runSlot = 0;
    std::string runSerial;
    slotRun->add_option("--slot", runSlot)->required();
    slotRun->add_option("--serial", runSerial)->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version requests also arrive as exceptions, with exit code 0, and the parser
        // prints them itself. Every other parse error leaves with EXIT_USAGE instead of the
        // parser's own code.
        if (e.get_exit_code() == 0) return app.exit(e);
        // Only this error means that arguments were left over that no option or command took. They
        // are then gathered from the subcommands too; for other errors the list stays empty.
        const bool unplaced = dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr;
        return UsageError(
            CommandLineProblem(e.what(), !app.get_subcommands().empty(), {argv + 1, argv + argc},
                               unplaced ? app.remaining(true) : std::vector<std::string>{}));
    }
    // The exclusions allow at most one choice but do not demand one, so personalize checks for it
    // here. The check command goes on without a choice.
    if (personalize->parsed() && !args.choice.slotId && !args.choice.serial && !args.choice.all) {
        return UsageError("personalize needs --slot, --serial or --all");
    }

    // Declared before the command objects, which keep the table's pointer, so that it is destroyed
    // after them. A failed load is reported but does not return here; the command still runs and
    // decides the exit code.
    CTokenLibrary library;
    if (!library.Load(CTokenLibrary::DEFAULT_LIBRARY_NAME,
                      CTokenLibrary::DefaultSearchDirectories())) {
        library.ReportFailures(std::cerr, "mintrova-personalize");
    }
    if (slotRun->parsed()) {
        // Only a batch's own pipe hands it settings; typed on a terminal, it is a mistake.
        if (::isatty(STDIN_FILENO) == 1) {
            return UsageError(std::string(SLOT_RUN_COMMAND) + " is run by personalize --jobs");
        }
        // Standard output carries the JSON result to the batch, so messages are collected here
        // instead. The lambda holds a reference and reads the text when it is called, which
        // includes everything written up to then.
        std::ostringstream log;
        // Fresh options, not the parsed ones: jobs stays at 1 and no report path is set.
        HeadlessOptions options;
        options.assumeYes = true;  // the batch asked once for all its tokens
        CHeadlessCommands one(library.Table(), std::cout, log, options);
        return one.RunSlot(runSlot, runSerial, [&log] { return log.str(); });
    }
    CHeadlessCommands commands(library.Table(), std::cout, std::cerr, args.options);
    if (list->parsed()) return commands.List(args.options.asJson);
    if (check->parsed()) return commands.Check(args.settings, args.choice);
    return commands.Personalize(args.settings, args.choice);
}
