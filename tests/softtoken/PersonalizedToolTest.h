/*
 * Prepares slot 1 through the library itself: the user login creates the key and certificate,
 * then, after a logout, the PIN file login stores a record. The logout is needed because a token
 * has one login at a time. Closing all sessions at the end leaves the token free to open.
 */
#pragma once

#include "DefaultTokens.h"
#include "SimCredential.h"
#include "SimTestSupport.h"

// A personalized identity token as the program leaves it: key, certificate and a PIN file.
class PersonalizedToolTest : public CSimLibraryTest {
protected:
    void SetUp() override {
        CSimLibraryTest::SetUp();
        const CK_SESSION_HANDLE session = Personalized(1, "Toolpin4");
        ASSERT_EQ(Login(session, CKU_USER, "Toolpin4"), CKR_OK);
        for (const auto& attributes :
             {credential.PrivateKeyTemplate(), credential.CertificateTemplate()}) {
            CK_OBJECT_HANDLE handle = 0;
            ASSERT_EQ(lib->C_CreateObject(session, attributes.data(), Length(attributes), &handle),
                      CKR_OK);
        }
        ASSERT_EQ(lib->C_Logout(session), CKR_OK);
        ASSERT_EQ(Login(session, CKU_ZT_PIN_FILE_USER, FACTORY_SO_PIN), CKR_OK);
        std::vector<CK_BYTE> record = {0, 0, 4, 20, 1, 5, 5, 5, 0, 0};
        // The ten bytes above are kept and only the rest is filled: 10 + 2 * 20 = 50.
        record.resize(50, 0xAB);  // two digests
        ASSERT_EQ(lib->Z_UPId_SetPIN(session, record.data(), 2, 1), CKR_OK);
        lib->C_CloseAllSessions(1);
    }

    SimCredential credential = MakeSimCredential();
};
