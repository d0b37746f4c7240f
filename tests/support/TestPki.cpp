/*
 * Builds keys, X.509 certificates and PKCS#12 files through OpenSSL. MakeCa and IssueLeaf fill a
 * CertSpec and hand it to MakeCertificate, which sets names, validity, key and extensions and
 * signs last, because the signature covers what was set before it. A time that does not parse or a
 * failed signature gives a null certificate, which both pass on inside the Credential. WriteP12
 * stands apart from that path: it borrows the key and certificates it is given and encrypts in a
 * library context of its own.
 */
#include "TestPki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

namespace TestPki {

namespace {

using NamePtr = OpenSslPtr<X509_NAME, X509_NAME_free>;
using ExtensionPtr = OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free>;
using BignumPtr = OpenSslPtr<BIGNUM, BN_free>;
using TimePtr = std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)>;
// The stack only borrows its certificates.
struct CertStackFree {
    // sk_X509_free releases the stack alone; sk_X509_pop_free would also release certificates that
    // the caller of WriteP12 still owns.
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackFree>;
using Pkcs12Ptr = OpenSslPtr<PKCS12, PKCS12_free>;
using BioPtr = OpenSslPtr<BIO, BIO_free>;

NamePtr BuildName(const Name& name) {
    NamePtr built(X509_NAME_new());
    // Location -1 appends, so the name keeps the order of the entries. The last argument is the
    // RDN choice: 0 starts a new RDN, -1 joins the previous one, so CN followed by a joined O
    // gives one RDN with two attributes.
    for (const auto& entry : name) {
        // The type is used as given, so a test can place any byte, a zero byte included.
        X509_NAME_add_entry_by_txt(built.get(), entry.type.c_str(), entry.stringType,
                                   reinterpret_cast<const unsigned char*>(entry.value.data()),
                                   static_cast<int>(entry.value.size()), -1,
                                   entry.joinPrevious ? -1 : 0);
    }
    return built;
}

// Works for both ends of the validity, chosen by the setter passed in. The set1 setters copy the
// time, so the local one can be freed on return.
bool SetTime(const std::string& text, int (*set)(X509*, const ASN1_TIME*), X509* cert) {
    TimePtr time(ASN1_TIME_new(), &ASN1_TIME_free);
    return ASN1_TIME_set_string(time.get(), text.c_str()) == 1 && set(cert, time.get()) == 1;
}

// The context lets values such as "hash" and "keyid:always" reach the subject's and issuer's
// certificates. X509_add_ext stores a copy, so the local extension is still freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    X509_add_ext(cert, extension.get(), -1);
}

// The key is the signer's, so the issuer's key type, not the subject's, decides whether
// spec.digest and spec.rsaPss apply.
bool Sign(X509* cert, const CertSpec& spec, EVP_PKEY* key) {
    const bool rsa = EVP_PKEY_is_a(key, "RSA") == 1;
    const char* digest = rsa ? spec.digest.c_str() : "SHA256";
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Owned by context once the init call sets it, so it is not freed separately.
    EVP_PKEY_CTX* keyContext = nullptr;
    bool signedOk =
        EVP_DigestSignInit_ex(context, &keyContext, digest, nullptr, nullptr, key, nullptr) == 1;
    // The padding has to be set between init and signing, since X509_sign_ctx takes the signature
    // algorithm and its parameters from the context.
    if (signedOk && rsa && spec.rsaPss) {
        signedOk = EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) == 1;
    }
    signedOk = signedOk && X509_sign_ctx(cert, context) > 0;
    EVP_MD_CTX_free(context);
    return signedOk;
}

// Writing RC2 needs the legacy provider; a context of its own keeps the process's default
// context as the system has it.
class CWriterContext {
public:
    CWriterContext()
        : context(OSSL_LIB_CTX_new()),
          defaultProvider(OSSL_PROVIDER_load(context.get(), "default")),
          legacyProvider(OSSL_PROVIDER_load(context.get(), "legacy")) {}

    OSSL_LIB_CTX* Get() const { return context.get(); }

private:
    // Declared first so that it exists when the providers load into it and is freed after they are
    // unloaded. The default provider is loaded by name because loading another one explicitly
    // turns off its automatic fallback.
    OpenSslPtr<OSSL_LIB_CTX, OSSL_LIB_CTX_free> context;
    OpenSslPtr<OSSL_PROVIDER, OSSL_PROVIDER_unload> defaultProvider;
    OpenSslPtr<OSSL_PROVIDER, OSSL_PROVIDER_unload> legacyProvider;
};

// The algorithms for the key, the certificates and the MAC; a null mac means that WriteP12 adds
// none.
struct CipherChoice {
    int keyNid;
    int certNid;
    const EVP_MD* mac;
};

CipherChoice ChoiceFor(P12Cipher cipher) {
    switch (cipher) {
        case P12Cipher::Aes256:
            return {NID_aes_256_cbc, NID_aes_256_cbc, EVP_sha256()};
        case P12Cipher::TripleDes:
            return {NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                    EVP_sha1()};
        case P12Cipher::Legacy:
            return {NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC,
                    EVP_sha1()};
        case P12Cipher::None:
            break;
    }
    // To PKCS12_create_ex, -1 means no encryption, while 0 would select its default algorithms.
    return {-1, -1, nullptr};
}

}  // namespace

KeyPtr MakeRsaKey(int bits) {
    return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

KeyPtr MakeEcKey() {
    return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

CertPtr MakeCertificate(const CertSpec& spec, EVP_PKEY* subjectKey, const Credential* issuer) {
    CertPtr cert(X509_new());
    X509_set_version(cert.get(), spec.version == 1 ? X509_VERSION_1 : X509_VERSION_3);
    // BN_hex2bn allocates the number because serial starts null; ownedSerial then takes it over.
    // The text is hexadecimal, so "1001" becomes 4097.
    BIGNUM* serial = nullptr;
    BN_hex2bn(&serial, spec.serialHex.c_str());
    BignumPtr ownedSerial(serial);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));

    const NamePtr subject = BuildName(spec.subject);
    X509_set_subject_name(cert.get(), subject.get());
    X509_set_issuer_name(
        cert.get(), issuer != nullptr ? X509_get_subject_name(issuer->cert.get()) : subject.get());
    if (!SetTime(spec.notBefore, &X509_set1_notBefore, cert.get()) ||
        !SetTime(spec.notAfter, &X509_set1_notAfter, cert.get())) {
        return CertPtr(nullptr);
    }
    // The key goes in before the extensions because the subject key identifier is a hash of it. In
    // a self-signed certificate the authority identifier refers back to that subject identifier,
    // so the subject's is added first.
    X509_set_pubkey(cert.get(), subjectKey);

    // X.509 version 1 has no extensions field.
    if (spec.version != 1) {
        X509* issuerCert = issuer != nullptr ? issuer->cert.get() : cert.get();
        AddExtension(cert.get(), issuerCert, NID_basic_constraints,
                     spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
        AddExtension(
            cert.get(), issuerCert, NID_key_usage,
            spec.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
        AddExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
        AddExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
    }
    if (!Sign(cert.get(), spec, issuer != nullptr ? issuer->key.get() : subjectKey)) {
        return CertPtr(nullptr);
    }
    return cert;
}

Credential MakeCa(const std::string& commonName, const Credential* issuer) {
    Credential ca;
    ca.key = MakeRsaKey();
    CertSpec spec;
    spec.subject = {{"CN", commonName}, {"O", "Mintrova Test"}};
    spec.ca = true;
    ca.cert = MakeCertificate(spec, ca.key.get(), issuer);
    return ca;
}

// Leaves share the serial 1001, so two from one issuer differ by name and key, not by serial.
Credential IssueLeaf(const Credential& issuer, const std::string& commonName) {
    Credential leaf;
    leaf.key = MakeRsaKey();
    CertSpec spec;
    spec.subject = {{"C", "US"}, {"O", "Mintrova Test"}, {"CN", commonName}};
    spec.serialHex = "1001";
    leaf.cert = MakeCertificate(spec, leaf.key.get(), &issuer);
    return leaf;
}

// The first i2d_X509 call returns just the length. The second moves its pointer past the bytes
// written, hence the separate variable at.
Bytes Der(const X509* cert) {
    const int size = i2d_X509(cert, nullptr);
    if (size <= 0) return {};
    Bytes der(static_cast<size_t>(size));
    unsigned char* at = der.data();
    i2d_X509(cert, &at);
    return der;
}

bool WriteP12(const std::string& path, const P12Content& content, const std::string& password,
              P12Cipher cipher) {
    const CipherChoice choice = ChoiceFor(cipher);
    CertStackPtr chain(sk_X509_new_null());
    for (X509* cert : content.chain) sk_X509_push(chain.get(), cert);
    const char* pass = cipher == P12Cipher::None ? nullptr : password.c_str();
    // Declared before p12, so the context outlives the container created in it.
    const CWriterContext context;
    // The MAC iteration count of -1 keeps PKCS12_create_ex from adding its own MAC; the block
    // below adds the chosen one with its own digest.
    Pkcs12Ptr p12(PKCS12_create_ex(pass, "Mintrova Test", content.key, content.cert, chain.get(),
                                   choice.keyNid, choice.certNid, 2048, -1, 0, context.Get(),
                                   nullptr));
    if (!p12) return false;
    if (choice.mac != nullptr &&
        PKCS12_set_mac(p12.get(), pass, -1, nullptr, 0, 2048, choice.mac) != 1) {
        return false;
    }
    // The file is opened after the container is complete, so a refused cipher or MAC leaves an
    // existing file untouched.
    BioPtr out(BIO_new_file(path.c_str(), "wb"));
    return out && i2d_PKCS12_bio(out.get(), p12.get()) == 1;
}

}  // namespace TestPki
