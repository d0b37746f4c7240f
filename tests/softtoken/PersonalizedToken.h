#pragma once

#include <string>
#include <vector>

#include "DefaultTokens.h"
#include "SimCredential.h"
#include "SimTestSupport.h"
#include "TokenRecords.h"

// Slot 1 as a personalization leaves it: the user PIN, a private key and its certificate, and a
// user unblocking PIN file of two digests, 0xAB each, written by the maker's type 2.
class CPersonalizedToken : public CSimLibraryTest {
protected:
    inline static const std::string USER_PIN = "Toolpin4";

    void SetUp() override {
        CSimLibraryTest::SetUp();
        const CK_SESSION_HANDLE session = Personalized(1, USER_PIN);
        ASSERT_EQ(Login(session, CKU_USER, USER_PIN), CKR_OK);
        for (const auto& attributes :
             {credential.PrivateKeyTemplate(), credential.CertificateTemplate()}) {
            CK_OBJECT_HANDLE handle = 0;
            ASSERT_EQ(lib->C_CreateObject(session, attributes.data(), Length(attributes), &handle),
                      CKR_OK);
        }
        ASSERT_EQ(lib->C_Logout(session), CKR_OK);
        ASSERT_EQ(Login(session, CKU_ZT_PIN_FILE_USER, FACTORY_SO_PIN), CKR_OK);
        ASSERT_EQ(StorePinFile(session), CKR_OK);
        lib->C_CloseAllSessions(1);
    }

    CK_RV StorePinFile(CK_SESSION_HANDLE session) {
        std::vector<CK_BYTE> record = {0, 0, 4, 20, 1, 5, 5, 5, 0, 0};
        record.resize(PinFileSize(2), 0xAB);
        return lib->Z_UPId_SetPIN(session, record.data(), 2, PIN_FILE_USER_UNBLOCKING);
    }

    SimCredential credential = MakeSimCredential();
};
