// ztck201-sim: looks after the virtual tokens of the software token library.

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "CommandLineProblem.h"
#include "ToolCommands.h"

namespace {

// The parser writes straight into these fields through references, so the object must outlive the
// parse. All subcommands share it, and a field keeps its default here when its option is not
// given.
struct Arguments {
    CK_SLOT_ID slotId = 0;
    bool asJson = false;
    bool withDigests = false;
    InsertOptions insert;
    std::string call;
    std::string code;
    bool once = false;
    std::uint32_t after = 0;
    bool clear = false;
    std::string label;
    // Absent and empty are different: ExportKey prompts only when the option was not given at all.
    std::optional<std::string> pin;
    std::string outDir;
};

void AddSlot(CLI::App* command, Arguments& args) {
    command->add_option("SLOT", args.slotId, "slot id")->required();
}

// Values are taken as given here; InsertToken checks their ranges and characters later, so a bad
// one is reported by UsageError and not by the parser.
void AddInsertOptions(CLI::App* insert, InsertOptions& options) {
    insert->add_option("--type", options.typeByte, "status type byte (0x50)");
    insert->add_option("--version-word", options.versionWord, "status version word (0x0200)");
    insert->add_option("--model", options.model, "model, at most 16 characters (R88i)");
    insert->add_option("--serial", options.serial, "serial number, 8 characters");
    insert->add_option("--label", options.label, "label, at most 32 characters");
    insert->add_option("--min-pin", options.minPinLen, "minimum PIN length (4)");
    insert->add_option("--max-pin", options.maxPinLen, "maximum PIN length (20)");
    insert->add_option("--bad-pin", options.badPinLimit, "bad-PIN limit (5)");
    insert->add_option("--description", options.description, "slot description");
    insert->add_flag("--keep-user-pin", options.keepsUserPinOnInit,
                     "keep the user PIN when the token is initialised again");
    insert->add_flag("--test-cost", options.testPinCost,
                     "derive PIN keys at a low cost, for tests only");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Looks after the virtual tokens of the software token library libztck201.so.",
                 "ztck201-sim");
    // Exactly one subcommand must be named, and the dispatch at the end of main relies on it.
    app.require_subcommand(1);
    // The two literals are joined at compile time, so MINTROVA_VERSION must be defined as a quoted
    // string.
    app.set_version_flag("--version", "ztck201-sim " MINTROVA_VERSION);
    Arguments args;

    auto* list = app.add_subcommand("list", "a line per slot");
    list->add_flag("--json", args.asJson, "as JSON");
    auto* show = app.add_subcommand("show", "everything on one token, decoded");
    AddSlot(show, args);
    show->add_flag("--json", args.asJson, "as JSON");
    show->add_flag("--digests", args.withDigests,
                   "also the PIN files' digests; the SO PIN is read from standard input");
    auto* insert = app.add_subcommand("insert", "put a new factory-fresh token into a slot");
    AddSlot(insert, args);
    AddInsertOptions(insert, args.insert);
    auto* remove = app.add_subcommand("remove", "take a token and its reader away");
    AddSlot(remove, args);
    auto* reset = app.add_subcommand("reset", "go back to the default set of tokens");
    auto* fault = app.add_subcommand("fault", "make a call answer a return code, or clear faults");
    AddSlot(fault, args);
    // CALL and CODE are not marked as required, because --clear goes without them. The parser
    // refuses either of them together with --clear, and main checks that both are there when it is
    // absent.
    auto* call = fault->add_option("CALL", args.call, "the call's name, such as C_Login");
    auto* code = fault->add_option("CODE", args.code, "the return code, such as 0xA0");
    fault->add_flag("--once", args.once, "only the next call answers the code");
    fault->add_option("--after", args.after, "let this many calls pass first (0)");
    fault->add_flag("--clear", args.clear, "remove every planned fault")->excludes(call, code);
    auto* busy = app.add_subcommand("busy", "hold a session on a token until interrupted");
    AddSlot(busy, args);
    auto* exportKey =
        app.add_subcommand("export", "write a certificate's DER and its private key's PEM");
    AddSlot(exportKey, args);
    exportKey->add_option("--label", args.label, "the label of the certificate and key")
        ->required();
    exportKey->add_option("--pin", args.pin, "the user PIN; read from standard input if absent");
    exportKey->add_option("--out", args.outDir, "the directory to write to")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version also arrive as exceptions, with exit code 0; app.exit prints their
        // text and returns that code.
        if (e.get_exit_code() == 0) return app.exit(e);
        // Only leftover arguments raise ExtrasError. In that case remaining(true) gathers them
        // from the subcommands as well, so the message can be built from them; for other errors
        // the list stays empty.
        const bool unplaced = dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr;
        return UsageError(
            CommandLineProblem(e.what(), !app.get_subcommands().empty(), {argv + 1, argv + argc},
                               unplaced ? app.remaining(true) : std::vector<std::string>{}));
    }

    // Created only after a successful parse, so help and usage errors never reach the state paths.
    CTokenStore store(CStatePaths::FromEnvironment());
    if (list->parsed()) return ListTokens(store, args.asJson);
    if (show->parsed()) return ShowToken(store, args.slotId, args.asJson, args.withDigests);
    if (insert->parsed()) return InsertToken(store, args.slotId, args.insert);
    if (remove->parsed()) return RemoveToken(store, args.slotId);
    if (reset->parsed()) return ResetTokens(store);
    // Must come before the plain fault branch, which would answer a --clear without CALL and CODE
    // with a usage error.
    if (fault->parsed() && args.clear) return ClearFaults(store, args.slotId);
    if (fault->parsed()) {
        if (args.call.empty() || args.code.empty()) {
            return UsageError("fault needs CALL and CODE, or --clear");
        }
        return PlanFault(store, args.slotId, args.call, args.code, args.once, args.after);
    }
    // Only the paths are passed, since HoldBusy opens its session through the library and not
    // through this store.
    if (busy->parsed()) return HoldBusy(store.Paths(), args.slotId);
    // With exactly one subcommand required and the others handled above, only export is left. A
    // new subcommand needs its own branch before this line, or it would run as an export.
    return ExportKey(store, args.slotId, args.label, args.pin, args.outDir);
}
