#include <gtest/gtest.h>

#include "TokenEngine.h"

TEST(ReturnCodeText, KnownCodesGiveTheirBracketedNames) {
    const std::pair<CK_RV, const char*> cases[] = {
        {0x0, "(CKR_OK)"},
        {0x3, "(CKR_SLOT_ID_INVALID)"},
        {0x54, "(CKR_FUNCTION_NOT_SUPPORTED)"},
        {0x90, "(CKR_OPERATION_ACTIVE)"},
        {0xA0, "(CKR_PIN_INCORRECT)"},
        {0xA4, "(CKR_PIN_LOCKED)"},
        {0xB6, "(CKR_SESSION_EXISTS)"},
        {0x100, "(CKR_USER_ALREADY_LOGGED_IN)"},
        {0x120, "(CKR_RANDOM_SEED_NOT_SUPPORTED)"},
        {0x80000000, "(CKR_VENDOR_DEFINED)"},
        {0x80000006, "(CKR_ZSO_NOT_LOGGED_IN)"},
        {0x80000008, "(CKR_USER_PIN_ALREADY_INITIALIZED)"},
        {0x80000009, "(CKR_PIN_INVALID_TYPE)"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_STREQ(CTokenEngine::ReturnCodeText(code), text) << std::hex << code;
    }
}

TEST(ReturnCodeText, CodesMissingFromTheTableAreUnrecognized) {
    for (CK_RV code : {0x5u, 0x7u, 0xA3u, 0x150u, 0x190u, 0x80000007u, 0x8000000Au, 0xFFFFFFFFu}) {
        EXPECT_STREQ(CTokenEngine::ReturnCodeText(code), "(unrecognized error)")
            << std::hex << code;
    }
}
