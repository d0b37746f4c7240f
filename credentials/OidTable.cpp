#include "OidTable.h"

#include <algorithm>
#include <iterator>

namespace {

using namespace std::string_view_literals;

// Searched in this order; rows 2.5.4.12 to 2.5.4.23 carry the code n - 4.
constexpr OidRow OID_TABLE[] = {
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x01"sv, 1, nullptr},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01"sv, 4, nullptr},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x02"sv, 20, nullptr},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x04"sv, 21, nullptr},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x05"sv, 53, nullptr},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x03\x00"sv, 2, nullptr},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x03\x01"sv, 1006, nullptr},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x05\x00"sv, 3, nullptr},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x05\x01"sv, 5, nullptr},
    {"\x2A\x86\x48\x86\xF7\x0D\x03\x04"sv, 1007, nullptr},
    {"\x2B\x0E\x03\x02\x0C"sv, 1008, nullptr},
    {"\x2B\x0E\x03\x02\x0D"sv, 1009, nullptr},
    {"\x55\x04\x01"sv, 10018, "ALIAS="},
    {"\x55\x04\x02"sv, 6, nullptr},
    {"\x55\x04\x03"sv, 10010, "CN="},
    {"\x55\x04\x04"sv, 10019, "SN="},
    {"\x55\x04\x05"sv, 7, nullptr},
    {"\x55\x04\x06"sv, 10011, "C="},
    {"\x55\x04\x07"sv, 10012, "L="},
    {"\x55\x04\x08"sv, 10013, "S="},
    {"\x55\x04\x09"sv, 10020, "ADDRESS="},
    {"\x55\x04\x0A"sv, 10014, "O="},
    {"\x55\x04\x0B"sv, 10015, "OU="},
    {"\x55\x04\x0C"sv, 8, nullptr},
    {"\x55\x04\x0D"sv, 9, nullptr},
    {"\x55\x04\x0E"sv, 10, nullptr},
    {"\x55\x04\x0F"sv, 11, nullptr},
    {"\x55\x04\x10"sv, 12, nullptr},
    {"\x55\x04\x11"sv, 13, nullptr},
    {"\x55\x04\x12"sv, 14, nullptr},
    {"\x55\x04\x13"sv, 15, nullptr},
    {"\x55\x04\x14"sv, 16, nullptr},
    {"\x55\x04\x15"sv, 17, nullptr},
    {"\x55\x04\x16"sv, 18, nullptr},
    {"\x55\x04\x17"sv, 19, nullptr},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01"sv, 10016, "EA="},
    {"\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x01"sv, 10017, "UID="},
};

}  // namespace

const OidRow* FindOidRow(const unsigned char* bytes, std::uint32_t length) {
    // Null with length 0 passes on as an empty view, which matches no row.
    if (bytes == nullptr && length > 0) return nullptr;
    const std::string_view wanted(reinterpret_cast<const char*>(bytes), length);
    // Bytes and length must both match. The first row's eight bytes also begin the four rows after
    // it, yet a nine-byte identifier never stops at that first row.
    const auto row = std::find_if(std::begin(OID_TABLE), std::end(OID_TABLE),
                                  [&](const OidRow& candidate) { return candidate.der == wanted; });
    // The row lives in static storage, so callers may keep the pointer and must not free it.
    return row != std::end(OID_TABLE) ? &*row : nullptr;
}
