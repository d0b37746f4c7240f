#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "VirtualToken.h"

// The tool's JSON output names what it holds in "format" and the version of its shape in
// "version", as mintrova-personalize's does; a reader that meets a higher version may find fields
// changed.
inline constexpr const char* LIST_FORMAT = "ztck201-sim-tokens";
inline constexpr const char* SHOW_FORMAT = "ztck201-sim-token";
inline constexpr int REPORT_VERSION = 1;

// Everything on a token, decoded; the PIN records only as set, counted or locked, never their
// content. The PIN files' digests only when the user key is given.
nlohmann::json DescribeToken(const VirtualToken& token,
                             std::optional<ByteView> userKey = std::nullopt);
// The same as indented text.
std::string TokenText(const nlohmann::json& described);
// The token's line in the slot list.
std::string TokenListLine(const VirtualToken& token);
