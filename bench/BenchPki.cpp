/*
 * Makes a small test PKI once per process and writes PKCS#12 files from it on demand. Make issues
 * the leaf and the v1 certificate from the CA, so the CA has to exist first, and encodes all three
 * to DER at the end. Get holds the result in a function-local static, and P12File takes its key
 * and certificates from there, so the files and the DER blocks show the same leaf.
 */
#include "BenchPki.h"

#include <map>

#include "TempDir.h"

namespace BenchPki {

namespace {

TestPki::Credential MakeRsa2048(const TestPki::CertSpec& spec, const TestPki::Credential* issuer) {
    TestPki::Credential credential;
    credential.key = TestPki::MakeRsaKey(2048);
    credential.cert = TestPki::MakeCertificate(spec, credential.key.get(), issuer);
    return credential;
}

Certificates Make() {
    Certificates made;
    TestPki::CertSpec caSpec;
    caSpec.subject = {{"C", "US"}, {"O", "Mintrova Test"}, {"CN", "Mintrova Bench Root CA"}};
    caSpec.ca = true;
    made.ca = MakeRsa2048(caSpec, nullptr);

    TestPki::CertSpec leafSpec;
    leafSpec.subject = {{"C", "US"},
                        {"O", "Mintrova Test"},
                        {"OU", "Pilot Study"},
                        {"CN", "Bench User"},
                        {"emailAddress", "bench.user@example.com", V_ASN1_IA5STRING}};
    leafSpec.serialHex = "4D696E74726F76610001";
    made.leaf = MakeRsa2048(leafSpec, &made.ca);

    TestPki::CertSpec v1Spec;
    v1Spec.subject = {{"C", "US"}, {"O", "Mintrova Test"}, {"CN", "Bench v1"}};
    v1Spec.version = 1;
    // Reuses the leaf's key instead of generating another RSA pair, so made.leaf must be filled by
    // now.
    made.v1 = TestPki::MakeCertificate(v1Spec, made.leaf.key.get(), &made.ca);

    made.caDer = TestPki::Der(made.ca.cert.get());
    made.leafDer = TestPki::Der(made.leaf.cert.get());
    made.v1Der = TestPki::Der(made.v1.get());
    return made;
}

}  // namespace

const Certificates& Get() {
    static const Certificates certificates = Make();
    return certificates;
}

std::string P12File(TestPki::P12Cipher cipher) {
    static const CTempDir dir;
    static std::map<TestPki::P12Cipher, std::string> written;
    // An empty path means not written yet. A failed write empties it again, so the caller gets an
    // empty string and the next call tries once more.
    auto& path = written[cipher];
    if (path.empty()) {
        const auto& certs = Get();
        path = dir.File("bench-" + std::to_string(static_cast<int>(cipher)) + ".p12");
        if (!TestPki::WriteP12(path,
                               {certs.leaf.key.get(), certs.leaf.cert.get(), {certs.ca.cert.get()}},
                               "bench password", cipher)) {
            path.clear();
        }
    }
    return path;
}

}  // namespace BenchPki
