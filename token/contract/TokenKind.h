#pragma once

#include <cstdint>

// What a token can receive, from its status record and model.
using TokenKind = std::uint32_t;

inline constexpr TokenKind TOKEN_KIND_NONE = 0x00;
inline constexpr TokenKind TOKEN_KIND_UNBLOCKING = 0x01;
inline constexpr TokenKind TOKEN_KIND_IDENTITY = 0x02;
inline constexpr TokenKind TOKEN_KIND_IDENTITY_ONLY = 0x04;
inline constexpr TokenKind TOKEN_KIND_PRODUCTION = 0x08;
inline constexpr TokenKind TOKEN_KIND_TOKEN_POLICY = 0x10;

// A token-policy token is one whose model holds the marker and whose status record carries this
// version word.
inline constexpr const char* TOKEN_MODEL_MARKER = "JZtccos";
inline constexpr std::uint16_t TOKEN_POLICY_VERSION = 0x0300;
