/*
 * Reads a report line by line into a map from serial to time, where a later line replaces or
 * removes what an earlier one set. Lines that do not parse as a report record are counted and
 * passed over, so one cut-off line does not lose the rest.
 */
#include "DoneTokens.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "FileReading.h"
#include "OutcomeJson.h"

bool CDoneTokens::Read(const std::string& path, const std::string& settingsDigest,
                       std::string& problem) {
    std::string text;
    std::string error;
    switch (ReadWholeFile(path, MAX_REPORT_READ_SIZE, text, error, LinkRule::Follow)) {
        case ReadOutcome::Read:
            break;
        case ReadOutcome::Missing:
            return true;
        case ReadOutcome::Refused:
            problem = path + ": " + error;
            return false;
        case ReadOutcome::Failed:
            problem = error;
            return false;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        // With exceptions off, text that is not JSON gives a discarded value, which is ruled out
        // before any field is read.
        const auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object() ||
            record.value("format", "") != FORMAT_REPORT || !record.contains("serial") ||
            !record["serial"].is_string()) {
            ++unreadable;
            continue;
        }
        const std::string serial = record["serial"];
        const bool done = record.value("result", "") == "personalized" &&
                          record.value("settings", "") == settingsDigest;
        if (done) {
            doneAt[serial] = record.value("time", "");
        } else {
            // A line written under other settings also lands here and undoes an earlier entry, as
            // a failure does.
            doneAt.erase(serial);
        }
    }
    return true;
}

std::string CDoneTokens::DoneAt(const std::string& serial) const {
    const auto found = doneAt.find(serial);
    return found == doneAt.end() ? std::string() : found->second;
}
