#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "VirtualToken.h"

// The version of the shape of the tool's JSON output, in its "format" field; a reader that meets
// a higher one may find fields changed.
inline constexpr int REPORT_FORMAT = 1;

// Everything on a token, decoded; the PIN records only as set, counted or locked, never their
// content. The PIN files' digests only when the user key is given.
nlohmann::json DescribeToken(const VirtualToken& token,
                             std::optional<ByteView> userKey = std::nullopt);
// The same as indented text.
std::string TokenText(const nlohmann::json& described);
// The token's line in the slot list.
std::string TokenListLine(const VirtualToken& token);
