#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CleansingAllocator.h"

// A JSON document that may hold secrets: every text, key and node lives in memory that is wiped
// before it is released.
using CleansedText = std::basic_string<char, std::char_traits<char>, CCleansingAllocator<char>>;
using CleansedJson = nlohmann::basic_json<std::map, std::vector, CleansedText, bool, std::int64_t,
                                          std::uint64_t, double, CCleansingAllocator>;
