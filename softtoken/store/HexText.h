#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "SecureBytes.h"

// Upper-case hexadecimal without separators.
std::string HexText(ByteView bytes);
// Nothing when text is not an even number of hexadecimal digits.
std::optional<Bytes> BytesFromHex(std::string_view text);
