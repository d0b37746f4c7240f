/*
 * Gives another module's tests a personalized token without making them fixtures themselves: a
 * fixture subclass is built, set up and torn down by hand. The constructor adds a second key
 * object that may decrypt, and the public methods forward to the runner. Each login opens and
 * closes a session of its own.
 */
#include "ModuleContractSide.h"

#include <algorithm>

#include "PersonalizedToken.h"

namespace {

const std::string SIGNING_LABEL = "Test Holder";
const std::string DECRYPTING_LABEL = "Test Holder decryption";
const CK_BBOOL TRUE_FLAG = CK_TRUE;

}  // namespace

// The contract tests' fixture, run by hand inside one of the module's tests.
class CContractToken::CRunner : public CPersonalizedToken {
public:
    // The test framework's base class leaves this pure virtual, so the runner could not be
    // instantiated without it.
    void TestBody() override {}
    using CPersonalizedToken::SetUp;
    using CPersonalizedToken::TearDown;

    void AddDecryptingKey() {
        const CK_SESSION_HANDLE session = Open(SLOT);
        ASSERT_EQ(Login(session, CKU_USER, USER_PIN), CKR_OK);
        credential.label = DECRYPTING_LABEL;
        std::vector<CK_ATTRIBUTE> attributes = credential.PrivateKeyTemplate();
        for (auto& attribute : attributes) {
            // Only the template's pointer is redirected, to a constant that outlives the call.
            if (attribute.type == CKA_DECRYPT) attribute.pValue = const_cast<CK_BBOOL*>(&TRUE_FLAG);
        }
        CK_OBJECT_HANDLE handle = 0;
        ASSERT_EQ(lib->C_CreateObject(session, attributes.data(), Length(attributes), &handle),
                  CKR_OK);
        // Put back only after the object is created, since the template's attributes hold
        // pointers.
        credential.label = SIGNING_LABEL;
        // Closing the last session also logs the user out, so later logins start afresh.
        lib->C_CloseAllSessions(SLOT);
    }

    CK_RV UserLogin(const std::string& pin) {
        CK_SESSION_HANDLE session = 0;
        if (const CK_RV rv = lib->C_OpenSession(SLOT, RW_SESSION, nullptr, nullptr, &session);
            rv != CKR_OK) {
            return rv;
        }
        const CK_RV rv = Login(session, CKU_USER, pin);
        lib->C_CloseSession(session);
        return rv;
    }

    CK_FLAGS Flags() {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(lib->C_GetTokenInfo(SLOT, &info), CKR_OK);
        return info.flags;
    }

    bool Hold() {
        // The new holder is built before the assignment drops an earlier one, so release first
        // when holding again.
        holder = std::make_unique<CSessionHolder>(*lib, SLOT);
        return holder->OpenResult() == CKR_OK;
    }
    void Release() { holder.reset(); }

    const SimCredential& Credential() const { return credential; }
    static const std::string& Pin() { return USER_PIN; }

private:
    std::unique_ptr<CSessionHolder> holder;
};

CContractToken::CContractToken() : runner(std::make_unique<CRunner>()) {
    runner->SetUp();
    runner->AddDecryptingKey();
}

CContractToken::~CContractToken() {
    // The holder was built on the fixture's library, so it goes before the teardown.
    runner->Release();
    runner->TearDown();
}

const std::string& CContractToken::UserPin() {
    return CRunner::Pin();
}

const std::string& CContractToken::SigningLabel() {
    return SIGNING_LABEL;
}

const std::string& CContractToken::DecryptingLabel() {
    return DECRYPTING_LABEL;
}

EVP_PKEY* CContractToken::Key() const {
    // Still owned by the credential: callers must not free it or outlive this object with it.
    return runner->Credential().key.get();
}

const std::vector<std::uint8_t>& CContractToken::Certificate() const {
    return runner->Credential().certificate;
}

unsigned long CContractToken::Login(const std::string& pin) {
    return runner->UserLogin(pin);
}

unsigned long CContractToken::TokenFlags() {
    return runner->Flags();
}

bool CContractToken::HoldElsewhere() {
    return runner->Hold();
}

void CContractToken::ReleaseElsewhere() {
    runner->Release();
}
