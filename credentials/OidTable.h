#pragma once

#include <cstdint>
#include <string_view>

// One row of the reader's object-identifier table: the identifier's DER content bytes, its code
// and, for the name attributes that have one, the prefix that names them in a name text.
struct OidRow {
    std::string_view der;
    std::int32_t code;
    const char* prefix;
};

// The row whose content bytes equal the given ones, or null.
const OidRow* FindOidRow(const unsigned char* bytes, std::uint32_t length);
