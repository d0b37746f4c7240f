/*
 * Checks the mapping from return codes to bracketed names in both directions: each listed code
 * must give its exact text, and codes without a row must give the fallback text. The listed codes
 * go through the engine's lookup and the free function alike, so the two cannot drift apart
 * unnoticed.
 */
#include <gtest/gtest.h>

#include <set>

#include "ReturnCodeNames.h"
#include "TokenEngine.h"

namespace {

// The whole table, written out apart from the code so that a wrong text or code in any row fails.
struct NamedCode {
    CK_RV code;
    const char* text;
};
// Rows are looked up by code, so their order carries no meaning; 0xA4 and 0x54 stand among the
// vendor codes without effect. A code added to the lookup needs a row here too, or its text goes
// untested.
constexpr NamedCode NAMED_CODES[] = {
    {0x0, "(CKR_OK)"},
    {0x1, "(CKR_CANCEL)"},
    {0x2, "(CKR_HOST_MEMORY)"},
    {0x3, "(CKR_SLOT_ID_INVALID)"},
    {0x10, "(CKR_ATTRIBUTE_READ_ONLY)"},
    {0x11, "(CKR_ATTRIBUTE_SENSITIVE)"},
    {0x12, "(CKR_ATTRIBUTE_TYPE_INVALID)"},
    {0x13, "(CKR_ATTRIBUTE_VALUE_INVALID)"},
    {0x20, "(CKR_DATA_INVALID)"},
    {0x21, "(CKR_DATA_LEN_RANGE)"},
    {0x30, "(CKR_DEVICE_ERROR)"},
    {0x31, "(CKR_DEVICE_MEMORY)"},
    {0x32, "(CKR_DEVICE_REMOVED)"},
    {0x40, "(CKR_ENCRYPTED_DATA_INVALID)"},
    {0x41, "(CKR_ENCRYPTED_DATA_LEN_RANGE)"},
    {0x50, "(CKR_FUNCTION_CANCELED)"},
    {0x51, "(CKR_FUNCTION_NOT_PARALLEL)"},
    {0x60, "(CKR_KEY_HANDLE_INVALID)"},
    {0x62, "(CKR_KEY_SIZE_RANGE)"},
    {0x63, "(CKR_KEY_TYPE_INCONSISTENT)"},
    {0x70, "(CKR_MECHANISM_INVALID)"},
    {0x71, "(CKR_MECHANISM_PARAM_INVALID)"},
    {0x82, "(CKR_OBJECT_HANDLE_INVALID)"},
    {0x90, "(CKR_OPERATION_ACTIVE)"},
    {0x91, "(CKR_OPERATION_NOT_INITIALIZED)"},
    {0xA0, "(CKR_PIN_INCORRECT)"},
    {0xA1, "(CKR_PIN_INVALID)"},
    {0xA2, "(CKR_PIN_LEN_RANGE)"},
    {0xB0, "(CKR_SESSION_CLOSED)"},
    {0xB1, "(CKR_SESSION_COUNT)"},
    {0xB3, "(CKR_SESSION_HANDLE_INVALID)"},
    {0xB4, "(CKR_SESSION_PARALLEL_NOT_SUPPORTED)"},
    {0xB5, "(CKR_SESSION_READ_ONLY)"},
    {0xB6, "(CKR_SESSION_EXISTS)"},
    {0xC0, "(CKR_SIGNATURE_INVALID)"},
    {0xC1, "(CKR_SIGNATURE_LEN_RANGE)"},
    {0xD0, "(CKR_TEMPLATE_INCOMPLETE)"},
    {0xD1, "(CKR_TEMPLATE_INCONSISTENT)"},
    {0xE0, "(CKR_TOKEN_NOT_PRESENT)"},
    {0xE1, "(CKR_TOKEN_NOT_RECOGNIZED)"},
    {0xE2, "(CKR_TOKEN_WRITE_PROTECTED)"},
    {0xF0, "(CKR_UNWRAPPING_KEY_HANDLE_INVALID)"},
    {0xF1, "(CKR_UNWRAPPING_KEY_SIZE_RANGE)"},
    {0xF2, "(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT)"},
    {0x100, "(CKR_USER_ALREADY_LOGGED_IN)"},
    {0x101, "(CKR_USER_NOT_LOGGED_IN)"},
    {0x102, "(CKR_USER_PIN_NOT_INITIALIZED)"},
    {0x103, "(CKR_USER_TYPE_INVALID)"},
    {0x110, "(CKR_WRAPPED_KEY_INVALID)"},
    {0x112, "(CKR_WRAPPED_KEY_LEN_RANGE)"},
    {0x113, "(CKR_WRAPPING_KEY_HANDLE_INVALID)"},
    {0x114, "(CKR_WRAPPING_KEY_SIZE_RANGE)"},
    {0x115, "(CKR_WRAPPING_KEY_TYPE_INCONSISTENT)"},
    {0x120, "(CKR_RANDOM_SEED_NOT_SUPPORTED)"},
    {0x80000000, "(CKR_VENDOR_DEFINED)"},
    {0x80000001, "(CKR_NOT_IMPLEMENTED)"},
    {0x80000002, "(CKR_INTERNAL_ERROR)"},
    {0x80000003, "(CKR_SO_NOT_LOGGED_IN)"},
    {0x80000004, "(CKR_CRYPTO_ERROR)"},
    {0x80000005, "(CKR_FILE_NOT_FOUND)"},
    {0x80000006, "(CKR_ZSO_NOT_LOGGED_IN)"},
    {0xA4, "(CKR_PIN_LOCKED)"},
    {0x80000008, "(CKR_USER_PIN_ALREADY_INITIALIZED)"},
    {0x80000009, "(CKR_PIN_INVALID_TYPE)"},
    {0x54, "(CKR_FUNCTION_NOT_SUPPORTED)"},
};

}  // namespace

TEST(ReturnCodeText, EveryCodeOfTheTableGivesItsBracketedName) {
    std::set<CK_RV> codes;
    for (const auto& [code, text] : NAMED_CODES) {
        // Compares characters rather than pointers, so the two functions may return different
        // copies of the same text. The code is printed in hex on failure to match the table.
        EXPECT_STREQ(CTokenEngine::ReturnCodeText(code), text) << std::hex << code;
        EXPECT_STREQ(ReturnCodeName(code), text) << std::hex << code;
        codes.insert(code);
    }
    // The set drops repeats, so a row pasted in twice makes it smaller than the table.
    EXPECT_EQ(codes.size(), std::size(NAMED_CODES)) << "a code stands twice";
}

// 0x5, 0x7, 0xA3, 0x150 and 0x190 are codes that standard Cryptoki defines but the table leaves
// out, so they get the fallback as well. 0x80000007 is the gap inside the vendor range, 0x8000000A
// lies just past its last row, and 0xFFFFFFFF is the largest 32-bit value.
TEST(ReturnCodeText, CodesMissingFromTheTableAreUnrecognized) {
    for (CK_RV code : {0x5u, 0x7u, 0xA3u, 0x150u, 0x190u, 0x80000007u, 0x8000000Au, 0xFFFFFFFFu}) {
        EXPECT_STREQ(CTokenEngine::ReturnCodeText(code), "(unrecognized error)")
            << std::hex << code;
    }
}
