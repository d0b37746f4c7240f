#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "VirtualToken.h"

// What describes a token, its planned faults included; no PIN records, objects or PIN files.
nlohmann::json TokenSummary(const VirtualToken& token);

// A token's state is a few kilobytes; a file far larger is not one.
inline constexpr std::size_t MAX_STATE_FILE_SIZE = std::size_t{1024} * 1024;

// A token's file: JSON with every byte string in hexadecimal.
std::string TokenToText(const VirtualToken& token);
// False, with the reason, for anything that is not a token file this library wrote.
bool TokenFromText(std::string_view text, VirtualToken& token, std::string& error);

// True when text can be kept in a token file as it is (valid UTF-8).
bool IsStorableText(std::string_view text);
