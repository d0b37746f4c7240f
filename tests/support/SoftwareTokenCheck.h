#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "FunctionTable.h"
#include "SecureBytes.h"
#include "TestPki.h"
#include "VirtualToken.h"

// One key of a personalization test: its PKCS#12 file and what a token must hold for it.
struct KeyFile {
    TestPki::KeyPtr key;
    TestPki::CertPtr cert;
    std::string commonName;
    std::string path;
    std::string password;
    std::vector<TestPki::Bytes> chainWritten;  // chain objects expected, in label order
};

// The identity and utility key files. The identity key is a leaf of Issuing CA, its file
// carrying Issuing CA and the root, so the chain walk writes Issuing CA and stops at the root.
// The utility key has exponent 3 and is a leaf of Utility CA, whose root is not in the file, so
// Utility CA is written.
struct KeyFiles {
    KeyFile identity;
    KeyFile utility;

    // Writes identity.p12 and utility.p12 into directory; false when OpenSSL refuses.
    bool Make(const std::string& directory);
};

// What a personalized software token must hold.
struct ExpectedContents {
    std::string label;
    std::string soPin;
    std::string userPin;
    std::string identityPin;
    std::array<std::string, 6> identityUnblockPins;
    std::array<std::string, 6> userUnblockPins;
    bool userPinFile = false;
    bool identityPinFile = false;
    bool identityKey = false;
    bool utilityKey = false;
};

// Reads a token of the software token library back through the library's logins and its own
// store, independently of the program that personalized it.
class CSoftwareTokenCheck {
public:
    CSoftwareTokenCheck(const ZtFunctionTable& table, std::string stateHome,
                        const KeyFiles& keyFiles)
        : lib(table), home(std::move(stateHome)), files(keyFiles) {}

    // The answer of a login of that type on a fresh session.
    CK_RV LoginResult(CK_SLOT_ID slot, CK_USER_TYPE type, const std::string& pin) const;
    // Every expectation as a test failure.
    void Check(CK_SLOT_ID slot, const ExpectedContents& expected);
    // The public exponents of the stored public keys, the identity key's under true.
    std::map<bool, Bytes> PublicExponents(CK_SLOT_ID slot);

private:
    struct KeyObjects;

    void CheckPinFiles(const VirtualToken& token, const ExpectedContents& expected);
    void CheckObjects(const VirtualToken& token, const ExpectedContents& expected);
    void CheckKey(const KeyObjects& found, const KeyFile& file, const std::string& keyName);
    Bytes Value(const StoredObject& object, CK_ATTRIBUTE_TYPE type) const;
    KeyObjects Sort(const std::vector<const StoredObject*>& objects) const;

    const ZtFunctionTable& lib;
    std::string home;
    const KeyFiles& files;
    SecureBytes tokenKey;
};
