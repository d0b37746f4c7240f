#pragma once

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "HeadlessCommands.h"

// The shapes that scripts read: check --json and personalize --json answer with one document of
// FORMAT_CHECK or FORMAT_PERSONALIZE, a report is a line of FORMAT_REPORT per token.
inline constexpr const char* FORMAT_CHECK = "mintrova-check";
inline constexpr const char* FORMAT_PERSONALIZE = "mintrova-personalize";
inline constexpr const char* FORMAT_REPORT = "mintrova-report";
inline constexpr int OUTCOME_FORMAT_VERSION = 1;

// A token's slot, serial, kind, label and result, with its problems or message.
nlohmann::json OutcomeJson(const TokenOutcome& outcome);

// One report line: the outcome, when, with which settings, and what was written to the token,
// with no PIN, password or digest of one.
nlohmann::json ReportJson(const TokenOutcome& outcome, const std::string& settingsDigest,
                          std::time_t when);

// The outcome a per-slot process gives its parent: the report line's fields, whether the SO PIN
// was refused, and the messages it would have written.
nlohmann::json SlotResultJson(const TokenOutcome& outcome, const std::string& log);
// Back from that, for the token; false when the text is no such result.
bool OutcomeFromSlotResult(const std::string& text, TokenOutcome& outcome, std::string& log);

// The JSON text as the tool writes it: bytes that are not UTF-8 replaced, never thrown over.
std::string JsonText(const nlohmann::json& value, int indent);
