/*
 * Turns token outcomes into JSON and reads one of those forms back. The forms build on each other:
 * SlotResultJson extends ReportJson, which extends OutcomeJson, so a key added to the innermost
 * appears in all three. OutcomeFromSlotResult reverses SlotResultJson for the batch's parent
 * process, so a key it reads must be renamed on both sides. It does not restore the token pointer
 * or the problems list.
 */
#include "OutcomeJson.h"

#include "SlotSurvey.h"

namespace {

const char* ClassName(CK_OBJECT_CLASS objectClass) {
    switch (objectClass) {
        case CKO_CERTIFICATE:
            return "certificate";
        case CKO_PUBLIC_KEY:
            return "public key";
        case CKO_PRIVATE_KEY:
            return "private key";
        default:
            return "object";
    }
}

const char* PinFileName(CK_ULONG which) {
    return which == PIN_FILE_IDENTITY ? "identity" : "user unblocking";
}

// Reverses ClassName by comparing against its texts. Other classes do not survive the trip: a
// secret key is written as "object" and comes back as CKO_DATA, which is again written as
// "object".
CK_OBJECT_CLASS ClassOf(const std::string& name) {
    for (const CK_OBJECT_CLASS c : {CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
        if (name == ClassName(c)) return c;
    }
    return CKO_DATA;
}

// Formats in UTC, as the literal Z promises. A time of 0 gives 1970-01-01T00:00:00Z, 20
// characters, which fits the buffer.
std::string UtcTime(std::time_t when) {
    std::tm parts{};
    ::gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

nlohmann::json OutcomeJson(const TokenOutcome& outcome) {
    // The token pointer must be set before this call; it is followed unchecked.
    const SlotReport& token = *outcome.token;
    nlohmann::json object = {{"slot", token.slotId},
                             {"serial", token.serial},
                             {"kind", KindName(token.kind)},
                             {"label", Trimmed(token.label)},
                             {"result", outcome.result}};
    // A result of "problems" has the list even when it is empty; any other result has it only when
    // there is something in it.
    if (!outcome.problems.empty() || outcome.result == "problems") {
        object["problems"] = outcome.problems;
    }
    // The key is always present, with null for an empty message. The reading side turns null back
    // into an empty string.
    object["message"] =
        outcome.message.empty() ? nlohmann::json() : nlohmann::json(outcome.message);
    return object;
}

nlohmann::json ReportJson(const TokenOutcome& outcome, const std::string& settingsDigest,
                          std::time_t when) {
    nlohmann::json line = {
        {"format", FORMAT_REPORT}, {"version", OUTCOME_FORMAT_VERSION}, {"time", UtcTime(when)}};
    line.update(OutcomeJson(outcome));
    line["settings"] = settingsDigest;
    nlohmann::json objects = nlohmann::json::array();
    for (const WrittenObject& written : outcome.written.objects) {
        nlohmann::json object = {{"class", ClassName(written.objectClass)},
                                 {"label", written.label},
                                 {"guid", written.guid}};
        // Left out when empty, which is why the reading side asks for it with a default.
        if (!written.sha256.empty()) object["sha256"] = written.sha256;
        objects.push_back(std::move(object));
    }
    line["objects"] = std::move(objects);
    nlohmann::json pinFiles = nlohmann::json::array();
    for (const StoredPinFile& file : outcome.written.pinFiles) {
        pinFiles.push_back({{"file", PinFileName(file.which)}, {"unblockPins", file.unblockPins}});
    }
    line["pinFiles"] = std::move(pinFiles);
    return line;
}

std::string JsonText(const nlohmann::json& value, int indent) {
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw. A
    // negative indent gives a single line.
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json SlotResultJson(const TokenOutcome& outcome, const std::string& log) {
    // The reading side uses neither the settings digest nor the time, so none are passed in.
    nlohmann::json result = ReportJson(outcome, {}, 0);
    result["soPinRefused"] = outcome.soPinRefused;
    result["log"] = log;
    return result;
}

// Start with a fresh outcome, since written objects and PIN files are appended. On false it may be
// partly filled and should not be used.
bool OutcomeFromSlotResult(const std::string& text, TokenOutcome& outcome, std::string& log) {
    // Parsing without exceptions marks broken text as discarded. Missing keys and wrong types
    // throw further down and end as false too.
    const auto result = nlohmann::json::parse(text, nullptr, false);
    if (result.is_discarded() || !result.is_object() || !result.contains("result")) return false;
    try {
        outcome.result = result.at("result").get<std::string>();
        outcome.message = result.at("message").is_null() ? std::string()
                                                         : result.at("message").get<std::string>();
        outcome.soPinRefused = result.at("soPinRefused").get<bool>();
        log = result.at("log").get<std::string>();
        for (const auto& object : result.at("objects")) {
            outcome.written.objects.push_back({ClassOf(object.at("class").get<std::string>()),
                                               object.at("label").get<std::string>(),
                                               object.at("guid").get<std::string>(),
                                               object.value("sha256", "")});
        }
        for (const auto& file : result.at("pinFiles")) {
            outcome.written.pinFiles.push_back(
                {file.at("file") == "identity" ? PIN_FILE_IDENTITY : PIN_FILE_USER_UNBLOCKING,
                 file.at("unblockPins").get<int>()});
        }
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return true;
}
