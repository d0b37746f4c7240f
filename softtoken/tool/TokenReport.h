#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "VirtualToken.h"

// Everything on a token, decoded; the PIN records only as set or not, never their content.
nlohmann::json DescribeToken(const VirtualToken& token);
// The same as indented text.
std::string TokenText(const nlohmann::json& described);
// The token's line in the slot list.
std::string TokenListLine(const VirtualToken& token);
