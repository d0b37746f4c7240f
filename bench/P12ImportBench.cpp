// A PKCS#12 import through the program's own path (CP12Credential::Load: the ztp12 library and
// the certificate reader) against the bare PKCS12_parse of the same file.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <memory>

#include "BenchPki.h"
#include "OpenSslPtr.h"
#include "P12Credential.h"
#include "ScriptedPrompter.h"

namespace {

using ProviderPtr = OpenSslPtr<OSSL_PROVIDER, OSSL_PROVIDER_unload>;

// Must match the password that BenchPki::P12File encrypts the files with.
constexpr const char* PASSWORD = "bench password";

void LoadOurs(benchmark::State& state, TestPki::P12Cipher cipher) {
    // The first call for a cipher writes the file, and may generate the keys as well, so it stays
    // ahead of the timed loop.
    const std::string path = BenchPki::P12File(cipher);
    CScriptedPrompter prompter;
    for (auto _ : state) {
        // A new object each round makes every import start from nothing and counts its destruction
        // in the time.
        CP12Credential credential(prompter);
        if (!credential.Load("Identity Key", path.c_str(), PASSWORD)) {
            state.SkipWithError("not loaded");
            break;
        }
        benchmark::DoNotOptimize(credential.certInfo.subjectCommonName);
    }
}

// The reference reads the file as well, and has the providers that the file needs loaded once.
void ParseOpenSsl(benchmark::State& state, TestPki::P12Cipher cipher) {
    // Loading any provider explicitly stops OpenSSL from loading the default one by itself, so
    // both are named. As statics they load once and stay for every later run.
    static const ProviderPtr defaultProvider(OSSL_PROVIDER_load(nullptr, "default"));
    static const ProviderPtr legacyProvider(OSSL_PROVIDER_load(nullptr, "legacy"));
    const std::string path = BenchPki::P12File(cipher);
    for (auto _ : state) {
        BIO* file = BIO_new_file(path.c_str(), "rb");
        PKCS12* p12 = d2i_PKCS12_bio(file, nullptr);
        BIO_free(file);
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        // Has to start as null so that PKCS12_parse allocates the stack for the CA certificate.
        // Stack and contents are then released together by sk_X509_pop_free.
        STACK_OF(X509)* others = nullptr;
        // On failure PKCS12_parse hands out no key or certificates, which leaves only the PKCS12
        // object to free; PKCS12_free accepts null, so a file that did not decode takes the same
        // way out.
        if (p12 == nullptr || PKCS12_parse(p12, PASSWORD, &key, &cert, &others) != 1) {
            state.SkipWithError("not parsed");
            PKCS12_free(p12);
            break;
        }
        benchmark::DoNotOptimize(cert);
        sk_X509_pop_free(others, X509_free);
        X509_free(cert);
        EVP_PKEY_free(key);
        PKCS12_free(p12);
    }
}

// The "pkcs12" group is held to an overhead below 5 %, each cipher against its own reference.
BENCHMARK_CAPTURE(LoadOurs, modern, TestPki::P12Cipher::Aes256)
    ->Name("pkcs12/aes256-pbkdf2/mintrova");
BENCHMARK_CAPTURE(ParseOpenSsl, modern, TestPki::P12Cipher::Aes256)
    ->Name("pkcs12/aes256-pbkdf2/openssl");
BENCHMARK_CAPTURE(LoadOurs, legacy, TestPki::P12Cipher::Legacy)
    ->Name("pkcs12/rc2-3des-legacy/mintrova");
BENCHMARK_CAPTURE(ParseOpenSsl, legacy, TestPki::P12Cipher::Legacy)
    ->Name("pkcs12/rc2-3des-legacy/openssl");

}  // namespace
