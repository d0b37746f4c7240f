#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "TokenStore.h"

// The commands of ztck201-sim. Each answers the process's exit code and has printed its one-line
// error when that is not 0.

struct InsertOptions {
    std::optional<std::string> typeByte;
    std::optional<std::string> versionWord;
    std::optional<std::string> model;
    std::optional<std::string> serial;
    std::optional<std::string> label;
    std::optional<std::string> description;
    std::optional<std::string> minPinLen;
    std::optional<std::string> maxPinLen;
    std::optional<std::string> badPinLimit;
    bool keepsUserPinOnInit = false;
    bool testPinCost = false;
};

int ListTokens(CTokenStore& store, bool asJson);
// The PIN files' digests only with the user PIN, read from standard input.
int ShowToken(CTokenStore& store, CK_SLOT_ID slotId, bool asJson, bool withDigests);
int InsertToken(CTokenStore& store, CK_SLOT_ID slotId, const InsertOptions& options);
int RemoveToken(CTokenStore& store, CK_SLOT_ID slotId);
int ResetTokens(CTokenStore& store);
int PlanFault(CTokenStore& store, CK_SLOT_ID slotId, const std::string& call,
              const std::string& code, bool once, std::uint32_t after);
int ClearFaults(CTokenStore& store, CK_SLOT_ID slotId);
int HoldBusy(const CStatePaths& paths, CK_SLOT_ID slotId);
// The PIN comes from standard input when pin is empty; it is wiped after use. A wrong PIN counts
// against the token's bad-PIN limit.
int ExportKey(CTokenStore& store, CK_SLOT_ID slotId, const std::string& label,
              std::optional<std::string>& pin, const std::string& outDir);

// Prints "ztck201-sim: message" on standard error and answers the failure exit code.
int ToolError(const std::string& message);
// The same for a wrong command line, with the exit code for that.
int UsageError(const std::string& message);

// A decimal or 0x-prefixed hexadecimal number no larger than max.
std::optional<std::uint64_t> ParseNumber(const std::string& text, std::uint64_t max);
