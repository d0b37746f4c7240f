#pragma once

#include <nlohmann/json.hpp>

#include "VirtualToken.h"

// One stored attribute, decoded: {"type", "name"} and one of "value" (a name or a flag), "text",
// "hex", or "size" (key components and certificate bodies, "encrypted" when kept sealed).
nlohmann::json DescribeAttribute(const StoredAttribute& attribute);

// The same as one line of text, without the attribute's name.
std::string AttributeValueText(const nlohmann::json& described);
