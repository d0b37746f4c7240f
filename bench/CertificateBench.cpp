// The certificate reader against OpenSSL on the same DER: ours reads everything the program
// uses in one walk; OpenSSL decodes the certificate and is then asked for the same texts.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include "BenchPki.h"
#include "CertificateReader.h"

namespace {

using Pick = const TestPki::Bytes& (*)();

// Benchmark arguments are captured during static initialisation. Taking a function instead of the
// bytes puts off RSA key generation until the benchmark runs, and calling it before the loop keeps
// that work out of the timing.
void ReadOurs(benchmark::State& state, Pick pick) {
    const TestPki::Bytes& der = pick();
    const DerBlock block{der.data(), static_cast<std::uint32_t>(der.size())};
    for (auto _ : state) {
        CertInfo info;
        if (ParseCertificate(block, info) != CERT_OK) state.SkipWithError("not read");
        benchmark::DoNotOptimize(info.subjectCommonName);
        FreeCertInfo(info);
    }
}

void ReadOpenSsl(benchmark::State& state, Pick pick) {
    const TestPki::Bytes& der = pick();
    for (auto _ : state) {
        // d2i_X509 moves the pointer it is given past the certificate, so each round starts from a
        // fresh copy.
        const unsigned char* at = der.data();
        X509* cert = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
        if (cert == nullptr) {
            state.SkipWithError("not decoded");
            break;
        }
        BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
        // BN_bn2hex allocates its text, and so does X509_NAME_oneline when its buffer is null;
        // that is why each has its own OPENSSL_free below.
        char* serialText = BN_bn2hex(serial);
        char* subject = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
        char* issuer = X509_NAME_oneline(X509_get_issuer_name(cert), nullptr, 0);
        char commonName[256];
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, commonName,
                                  sizeof commonName);
        benchmark::DoNotOptimize(commonName);
        OPENSSL_free(issuer);
        OPENSSL_free(subject);
        OPENSSL_free(serialText);
        BN_free(serial);
        X509_free(cert);
    }
}

const TestPki::Bytes& Leaf() {
    return BenchPki::Get().leafDer;
}
const TestPki::Bytes& Ca() {
    return BenchPki::Get().caDer;
}
const TestPki::Bytes& V1() {
    return BenchPki::Get().v1Der;
}

// The two benchmarks of a pair must differ only after the last slash: the result table joins them
// by the shared "certificate/rsa2048-leaf-v3/" and picks the target by the part before the first
// slash.
BENCHMARK_CAPTURE(ReadOurs, rsa2048_leaf_v3, &Leaf)->Name("certificate/rsa2048-leaf-v3/mintrova");
BENCHMARK_CAPTURE(ReadOpenSsl, rsa2048_leaf_v3, &Leaf)->Name("certificate/rsa2048-leaf-v3/openssl");
BENCHMARK_CAPTURE(ReadOurs, rsa2048_ca, &Ca)->Name("certificate/rsa2048-ca/mintrova");
BENCHMARK_CAPTURE(ReadOpenSsl, rsa2048_ca, &Ca)->Name("certificate/rsa2048-ca/openssl");
BENCHMARK_CAPTURE(ReadOurs, v1, &V1)->Name("certificate/rsa2048-v1/mintrova");
BENCHMARK_CAPTURE(ReadOpenSsl, v1, &V1)->Name("certificate/rsa2048-v1/openssl");

}  // namespace
