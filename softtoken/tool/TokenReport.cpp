/*
 * Turns a token into JSON and that JSON into text, so both outputs of a shown token come from the
 * same fields. DescribeToken starts from TokenSummary and adds the records, PIN states, PIN files
 * and objects. TokenText reads only that JSON, so a key renamed where it is written must be
 * renamed there too. TokenListLine goes its own way and formats straight from the token. Digests
 * appear only when a user key is passed in and opens the PIN file.
 */
#include "TokenReport.h"

#include "AttributeText.h"
#include "FormatText.h"
#include "HexText.h"
#include "PinEntry.h"
#include "QuotedText.h"
#include "TokenJson.h"
#include "TokenRecords.h"

using nlohmann::json;

namespace {

// A token inserted for tests keeps its cheap PIN derivation through every initialisation, so it
// is said wherever the token is shown.
constexpr const char* TEST_COST_TEXT =
    "test: PINs are derived cheaply and give way to guessing; not for real use";

// Every value other than PIN_FILE_IDENTITY gets the second name; there is no error for an unknown
// one.
const char* PinFileName(CK_ULONG which) {
    return which == PIN_FILE_IDENTITY ? "Identrus identity" : "user unblocking";
}

// The header and entry count are in the clear; the digests only with the user key.
json DescribePinFile(CK_ULONG which, const PinFile& stored, std::optional<ByteView> userKey) {
    const Bytes& header = stored.header;
    // The JSON library makes an object of a list of pairs that start with a string, and an array
    // of any other list, which is why the three bad-PIN limits become an array.
    json file = {
        {"which", which},
        {"file", PinFileName(which)},
        {"size", PinFileSize(stored.entryCount)},
        {"entries", stored.entryCount},
        {"minPinLen", header[PIN_FILE_MIN_LEN_OFFSET]},
        {"maxPinLen", header[PIN_FILE_MAX_LEN_OFFSET]},
        {"unblockingPinCount", header[PIN_FILE_COUNT_OFFSET]},
        {"badPinLimits",
         {header[PIN_FILE_BAD_PIN_LIMITS_OFFSET], header[PIN_FILE_BAD_PIN_LIMITS_OFFSET + 1],
          header[PIN_FILE_BAD_PIN_LIMITS_OFFSET + 2]}},
        {"identityFlag", header[PIN_FILE_IDENTITY_FLAG_OFFSET]}};
    // Three outcomes are kept apart by which keys exist: no digest keys without a user key,
    // digestsDamaged when the file does not open, and pinDigest with unblockingDigests when it
    // does. PinFileText tests for the same keys.
    if (!userKey) return file;
    const auto record = OpenPinFile(stored, which, *userKey);
    if (!record) {
        file["digestsDamaged"] = true;
        return file;
    }
    std::vector<std::string> digests;
    // The bound counts a whole digest, so subspan never runs past the record and a shorter rest at
    // the end is left out. The first digest is the PIN's and the others are the unblocking ones in
    // stored order: three digests give one pinDigest and two unblockingDigests.
    for (std::size_t at = PIN_FILE_HEADER_SIZE; at + PIN_FILE_DIGEST_SIZE <= record->size();
         at += PIN_FILE_DIGEST_SIZE) {
        digests.push_back(HexText(ByteView(*record).subspan(at, PIN_FILE_DIGEST_SIZE)));
    }
    file["pinDigest"] = digests.front();
    file["unblockingDigests"] = std::vector<std::string>(digests.begin() + 1, digests.end());
    return file;
}

// The limit itself already counts as locked: with a limit of 5, four failures give locked false
// and five give true.
json DescribePin(const PinRecord& record, std::uint32_t limit) {
    return {{"failures", record.failures}, {"locked", record.failures >= limit}};
}

// Null stands for a PIN that was never set and must be tested first, as it has no fields to read.
// Two failures below the limit read "set, 2 wrong tries"; a locked PIN shows the way to recover
// instead of the count.
std::string PinStateText(const json& pin, const char* unlockedBy) {
    if (pin.is_null()) return "not set";
    if (pin["locked"].get<bool>()) return std::string("locked; ") + unlockedBy;
    const auto failures = pin["failures"].get<unsigned>();
    return failures == 0 ? "set" : FormatText("set, %u wrong tries", failures);
}

json DescribeObject(const StoredObject& object) {
    json attributes = json::array();
    for (const auto& attribute : object.attributes) {
        attributes.push_back(DescribeAttribute(attribute));
    }
    return {{"handle", object.handle}, {"attributes", std::move(attributes)}};
}

std::string YesNo(const json& flag) {
    return flag.get<bool>() ? "yes" : "no";
}

// Faults are joined with commas in stored order, and "after" is named only when the JSON has it.
// One entry may read "C_Login answers 0x000000A0 once after 2 calls".
std::string FaultsText(const json& faults) {
    if (faults.empty()) return "none";
    std::string text;
    for (const auto& fault : faults) {
        text += (text.empty() ? "" : ", ") +
                FormatText("%s answers 0x%08X%s", fault["call"].get<std::string>().c_str(),
                           fault["code"].get<unsigned>(), fault["once"].get<bool>() ? " once" : "");
        if (fault.contains("after")) {
            text += FormatText(" after %u calls", fault["after"].get<unsigned>());
        }
    }
    return text;
}

std::string PinFileText(const json& file) {
    std::string text =
        FormatText("  %s PIN file (which %u, %zu bytes, %u entries)\n",
                   file["file"].get<std::string>().c_str(), file["which"].get<unsigned>(),
                   file["size"].get<std::size_t>(), file["entries"].get<unsigned>());
    const auto& bad = file["badPinLimits"];
    text += FormatText(
        "    length %u to %u, bad-PIN limits %u %u %u, %u unblocking PINs, identity flag %u\n",
        file["minPinLen"].get<unsigned>(), file["maxPinLen"].get<unsigned>(),
        bad[0].get<unsigned>(), bad[1].get<unsigned>(), bad[2].get<unsigned>(),
        file["unblockingPinCount"].get<unsigned>(), file["identityFlag"].get<unsigned>());
    // The damaged mark is tested first, because such a file has no pinDigest either and would
    // otherwise be shown as sealed.
    if (file.contains("digestsDamaged")) return text + "    digests            damaged\n";
    if (!file.contains("pinDigest")) return text + "    digests            sealed\n";
    text += "    PIN digest         " + file["pinDigest"].get<std::string>() + "\n";
    int number = 1;
    for (const auto& digest : file["unblockingDigests"]) {
        text +=
            FormatText("    unblocking PIN %d   %s\n", number++, digest.get<std::string>().c_str());
    }
    return text;
}

// The value's text is made from the attribute's JSON and not from the stored bytes, so text and
// JSON output rest on the same decoding.
std::string ObjectText(const json& object) {
    std::string text = FormatText("  object %u\n", object["handle"].get<unsigned>());
    for (const auto& attribute : object["attributes"]) {
        text += FormatText("    %-22s %s\n", attribute["name"].get<std::string>().c_str(),
                           AttributeValueText(attribute).c_str());
    }
    return text;
}

// The maker's records byte for byte, as the library fills them.
json DescribeRecords(const VirtualToken& token) {
    // The empty braces give each record a defined start before its fill function runs.
    ZtStatusRecord status{};
    ZtisRecord ztis{};
    SpifRecord spif{};
    UisRecord uis{};
    FillStatusRecord(token, status);
    FillZtisRecord(token, ztis);
    FillSpifRecord(token, spif);
    FillUisRecord(token, uis);
    return {{"status", HexText(status.bytes)},
            {"ztis", HexText(ztis.bytes)},
            {"spif", HexText(spif.bytes)},
            {"uis", HexText(uis.bytes)}};
}

}  // namespace

// Without a user key the PIN files are still listed with their header fields. The key is only
// viewed, so the caller must keep its bytes alive during the call.
json DescribeToken(const VirtualToken& token, std::optional<ByteView> userKey) {
    json described = TokenSummary(token);
    described["records"] = DescribeRecords(token);
    described["soPinSet"] = true;
    described["userPinSet"] = token.userPin.has_value();
    described["soPin"] = DescribePin(token.soPin, token.PinFailureLimit());
    // An unset user PIN is written as null, so the key is always there and PinStateText can say
    // "not set".
    described["userPin"] =
        token.userPin ? DescribePin(*token.userPin, token.PinFailureLimit()) : json(nullptr);
    described["pinFiles"] = json::array();
    for (const auto& [which, file] : token.pinFiles) {
        described["pinFiles"].push_back(DescribePinFile(which, file, userKey));
    }
    described["objects"] = json::array();
    for (const auto& object : token.objects) described["objects"].push_back(DescribeObject(object));
    return described;
}

// Expects the JSON that DescribeToken builds. Reading a missing key from a const JSON object is
// undefined in this library, so keys that may be absent are tested with contains first and all the
// others must be present. The temporary strings behind c_str() live until the FormatText call has
// ended.
std::string TokenText(const json& d) {
    std::string text = FormatText(
        "Slot %u: %s\n"
        "  model              %s\n"
        "  status             type 0x%02X, version 0x%04X\n"
        "  serial             %s\n"
        "  label              %s\n"
        "  PIN policy         length %u to %u, bad-PIN limit %u\n"
        "  initialised        %s\n"
        "  SO PIN             %s\n"
        "  user PIN           %s\n"
        "  keeps user PIN     %s\n"
        "  faults             %s\n",
        d["slot"].get<unsigned>(), d["description"].get<std::string>().c_str(),
        d["model"].get<std::string>().c_str(), d["typeByte"].get<unsigned>(),
        d["versionWord"].get<unsigned>(), d["serial"].get<std::string>().c_str(),
        QuotedText(d["label"].get<std::string>()).c_str(), d["minPinLen"].get<unsigned>(),
        d["maxPinLen"].get<unsigned>(), d["badPinLimit"].get<unsigned>(),
        YesNo(d["initialized"]).c_str(), PinStateText(d["soPin"], SO_PIN_RECOVERY).c_str(),
        PinStateText(d["userPin"], USER_PIN_RECOVERY).c_str(),
        YesNo(d["keepsUserPinOnInit"]).c_str(), FaultsText(d["faults"]).c_str());
    // TokenText tests only whether the key is there, not its value, so a false value would print
    // the line too.
    if (d.contains("testPinCost"))
        text += std::string("  PIN cost           ") + TEST_COST_TEXT + "\n";
    text += FormatText("  PIN files          %zu\n", d["pinFiles"].size());
    for (const auto& file : d["pinFiles"]) text += PinFileText(file);
    text += FormatText("  objects            %zu\n", d["objects"].size());
    for (const auto& object : d["objects"]) text += ObjectText(object);
    return text;
}

// The widths must match the titles that ListTokens prints. The label's 34 columns hold 32
// characters and a pair of quotes. Widths pad but never cut: a description longer than 28
// characters, which --description allows, pushes the rest of its line to the right.
std::string TokenListLine(const VirtualToken& token) {
    // The label is quoted: it is the one text a personalization sets, and it may hold blanks.
    return FormatText("%-4lu %-28s %-16s 0x%02X  0x%04X  %-8s  %-34s  %s%s",
                      static_cast<unsigned long>(token.slotId), token.description.c_str(),
                      token.model.c_str(), token.typeByte, token.versionWord, token.serial.c_str(),
                      QuotedText(token.label).c_str(),
                      token.initialized ? "initialised" : "not initialised",
                      token.testPinCost ? ", test PIN cost" : "");
}
