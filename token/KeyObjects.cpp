/*
 * Puts one credential on the token through an open session: private key, public key, certificate,
 * then the chain certificates. One GUID text is made up front and stored on all of these objects,
 * which ties them together. The first failure ends the sequence with its message set, and objects
 * created before it are not removed here. Object creation goes through one helper that also
 * records what was written.
 */
#include "FormatText.h"
#include "KeyTemplates.h"
#include "P12Credential.h"
#include "TokenEngine.h"

namespace {

const CK_BYTE DEFAULT_PUBLIC_EXPONENT[] = {0x01, 0x00, 0x01};

// A name longer than the label buffer is cut to what it holds.
std::string KeyLabel(const CertInfo& certInfo, const std::string& guidText) {
    const char* name = certInfo.subjectCommonName;
    // Without a common name the GUID text serves as label, so the objects still carry one.
    if (name == nullptr || *name == '\0') return guidText;
    return std::string(name).substr(0, CTokenEngine::LABEL_CAPACITY);
}

KeyObjectValues ValuesOf(const CP12Credential& credential, const std::string& label,
                         const std::string& guidText, bool isIdentity) {
    const CertAndKeys_tag& keys = credential.keys;
    // The struct keeps references and raw pointers, so the credential and both texts must outlive
    // the returned value; a temporary passed for either text would leave it dangling.
    KeyObjectValues values{keys, credential.certInfo, label, guidText, isIdentity, {}};
    // The credential's own exponent: a fixed 65537 would break a key made with any other.
    if (keys.publicExponent != nullptr && keys.publicExponentLen > 0) {
        values.publicExponent = {keys.publicExponent, keys.publicExponentLen};
    } else {
        values.publicExponent = {DEFAULT_PUBLIC_EXPONENT, sizeof(DEFAULT_PUBLIC_EXPONENT)};
    }
    return values;
}

}  // namespace

bool CTokenEngine::CreateKeyObjects(std::string& message, CK_SESSION_HANDLE session,
                                    const CP12Credential& credential, bool isIdentity) {
    std::string guidText;
    if (!MakeGuidText(guidText)) {
        message = "Failed to create a new GUID";
        return false;
    }
    // A named local rather than a nested call, because values refers to it until the last template
    // has been used.
    const std::string label = KeyLabel(credential.certInfo, guidText);
    const KeyObjectValues values = ValuesOf(credential, label, guidText, isIdentity);

    if (!CreateObject(message, session, PrivateKeyTemplate(values),
                      "Unable to create private key object %s")) {
        return false;
    }
    if (!CreateObject(message, session, PublicKeyTemplate(values),
                      "Unable to create public key object %s")) {
        return false;
    }
    if (!CreateObject(message, session, KeyCertificateTemplate(values),
                      "Unable to create certificate object %s")) {
        return false;
    }
    return CreateChainObjects(message, session, credential, isIdentity, guidText);
}

bool CTokenEngine::CreateObject(std::string& message, CK_SESSION_HANDLE session,
                                const std::vector<CK_ATTRIBUTE>& attributes, const char* failure) {
    CK_OBJECT_HANDLE object = 0;
    const CK_RV rv = lib->C_CreateObject(session, attributes.data(),
                                         static_cast<CK_ULONG>(attributes.size()), &object);
    if (rv != CKR_OK) return Fail(message, failure, rv);
    // Recorded after the token accepted the object, so a refused one does not appear in the
    // record, while those before it remain there.
    written.Add(attributes.data(), static_cast<CK_ULONG>(attributes.size()));
    return true;
}

bool CTokenEngine::MakeGuidText(std::string& text) {
    Guid guid;
    guidGenerator(guid);
    // The generator's result code is not kept, which leaves a nil GUID as the one sign of failure.
    if (guid.IsNil()) return false;
    // The widths keep leading zeros: a data1 of 0x1A prints as 0000001a, and a data2 of 0x5 as
    // 0005.
    text = FormatText("%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                      static_cast<unsigned long>(guid.data1), unsigned{guid.data2},
                      unsigned{guid.data3}, unsigned{guid.data4[0]}, unsigned{guid.data4[1]},
                      unsigned{guid.data4[2]}, unsigned{guid.data4[3]}, unsigned{guid.data4[4]},
                      unsigned{guid.data4[5]}, unsigned{guid.data4[6]}, unsigned{guid.data4[7]});
    return true;
}
