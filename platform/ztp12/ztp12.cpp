#include "ztp12.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "OpenSslPtr.h"
#include "P12FileBytes.h"

namespace {

using LibCtxPtr = OpenSslPtr<OSSL_LIB_CTX, OSSL_LIB_CTX_free>;
using ProviderPtr = OpenSslPtr<OSSL_PROVIDER, OSSL_PROVIDER_unload>;
using Pkcs12Ptr = OpenSslPtr<PKCS12, PKCS12_free>;
using PkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = OpenSslPtr<X509, X509_free>;
using BignumPtr = OpenSslPtr<BIGNUM, BN_clear_free>;

struct RecordSlot {
    unsigned char* CertAndKeys_tag::*data;
    uint32_t CertAndKeys_tag::*length;
};

constexpr RecordSlot RECORD_SLOTS[] = {
    {&CertAndKeys_tag::chainCert1, &CertAndKeys_tag::chainCert1Len},
    {&CertAndKeys_tag::chainCert2, &CertAndKeys_tag::chainCert2Len},
    {&CertAndKeys_tag::cert, &CertAndKeys_tag::certLen},
    {&CertAndKeys_tag::modulus, &CertAndKeys_tag::modulusLen},
    {&CertAndKeys_tag::publicExponent, &CertAndKeys_tag::publicExponentLen},
    {&CertAndKeys_tag::privateExponent, &CertAndKeys_tag::privateExponentLen},
    {&CertAndKeys_tag::prime1, &CertAndKeys_tag::prime1Len},
    {&CertAndKeys_tag::prime2, &CertAndKeys_tag::prime2Len},
    {&CertAndKeys_tag::exponent1, &CertAndKeys_tag::exponent1Len},
    {&CertAndKeys_tag::exponent2, &CertAndKeys_tag::exponent2Len},
    {&CertAndKeys_tag::coefficient, &CertAndKeys_tag::coefficientLen},
};

struct RsaComponent {
    const char* param;
    unsigned char* CertAndKeys_tag::*data;
    uint32_t CertAndKeys_tag::*length;
};

constexpr RsaComponent RSA_COMPONENTS[] = {
    {OSSL_PKEY_PARAM_RSA_N, &CertAndKeys_tag::modulus, &CertAndKeys_tag::modulusLen},
    {OSSL_PKEY_PARAM_RSA_E, &CertAndKeys_tag::publicExponent, &CertAndKeys_tag::publicExponentLen},
    {OSSL_PKEY_PARAM_RSA_D, &CertAndKeys_tag::privateExponent,
     &CertAndKeys_tag::privateExponentLen},
    {OSSL_PKEY_PARAM_RSA_FACTOR1, &CertAndKeys_tag::prime1, &CertAndKeys_tag::prime1Len},
    {OSSL_PKEY_PARAM_RSA_FACTOR2, &CertAndKeys_tag::prime2, &CertAndKeys_tag::prime2Len},
    {OSSL_PKEY_PARAM_RSA_EXPONENT1, &CertAndKeys_tag::exponent1, &CertAndKeys_tag::exponent1Len},
    {OSSL_PKEY_PARAM_RSA_EXPONENT2, &CertAndKeys_tag::exponent2, &CertAndKeys_tag::exponent2Len},
    {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &CertAndKeys_tag::coefficient,
     &CertAndKeys_tag::coefficientLen},
};

void WipeRecord(CertAndKeys_tag& record) {
    for (const auto& slot : RECORD_SLOTS) {
        unsigned char*& data = record.*slot.data;
        if (data != nullptr) {
            OPENSSL_cleanse(data, record.*slot.length);
            OPENSSL_free(data);
        }
        data = nullptr;
        record.*slot.length = 0;
    }
}

// The record being filled; wiped unless the parse hands it over.
class CPendingRecord {
public:
    CPendingRecord() = default;
    ~CPendingRecord() { WipeRecord(record); }
    CPendingRecord(const CPendingRecord&) = delete;
    CPendingRecord& operator=(const CPendingRecord&) = delete;

    void HandOver(CertAndKeys_tag& target) {
        target = record;
        record = CertAndKeys_tag{};
    }

    CertAndKeys_tag record{};
};

// Files from every era: the default provider for today's ciphers, the legacy one for RC2 and
// friends. A missing legacy provider only fails the files that need it. Made once per process:
// loading the providers costs more than parsing a file.
class CLibraryContext {
public:
    static const CLibraryContext& Shared() {
        static const CLibraryContext context;
        return context;
    }

    bool Ready() const { return defaultProvider != nullptr; }
    bool HasLegacy() const { return legacyProvider != nullptr; }
    OSSL_LIB_CTX* Get() const { return context.get(); }

private:
    CLibraryContext()
        : context(OSSL_LIB_CTX_new()),
          defaultProvider(Load("default")),
          legacyProvider(Load("legacy")) {}

    ProviderPtr Load(const char* name) {
        ERR_set_mark();
        ProviderPtr provider(context ? OSSL_PROVIDER_load(context.get(), name) : nullptr);
        ERR_pop_to_mark();
        return provider;
    }

    LibCtxPtr context;
    ProviderPtr defaultProvider;
    ProviderPtr legacyProvider;
};

// OpenSSL's PKCS#12 calls take no context argument, so this thread's default context is ours
// meanwhile.
class CDefaultContextScope {
public:
    explicit CDefaultContextScope(OSSL_LIB_CTX* context)
        : previous(OSSL_LIB_CTX_set0_default(context)) {}
    ~CDefaultContextScope() { OSSL_LIB_CTX_set0_default(previous); }
    CDefaultContextScope(const CDefaultContextScope&) = delete;
    CDefaultContextScope& operator=(const CDefaultContextScope&) = delete;

private:
    OSSL_LIB_CTX* previous;
};

// Leaves the caller's error queue as it found it.
class CErrorMark {
public:
    CErrorMark() { ERR_set_mark(); }
    ~CErrorMark() { ERR_pop_to_mark(); }
    CErrorMark(const CErrorMark&) = delete;
    CErrorMark& operator=(const CErrorMark&) = delete;
};

// What the queue says about a failed read of the file's contents.
struct ParseErrors {
    bool unsupported = false;
};

ParseErrors ReadParseErrors() {
    ParseErrors errors;
    unsigned long error = 0;
    while ((error = ERR_get_error()) != 0) {
        const int reason = ERR_GET_REASON(error);
        if (reason == ERR_R_UNSUPPORTED || reason == ERR_R_FETCH_FAILED) errors.unsupported = true;
    }
    return errors;
}

using SafeBagsPtr =
    std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), decltype([](STACK_OF(PKCS12_SAFEBAG) * bags) {
                        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
                    })>;
using AuthSafesPtr = std::unique_ptr<STACK_OF(PKCS7), decltype([](STACK_OF(PKCS7) * safes) {
                                         sk_PKCS7_pop_free(safes, PKCS7_free);
                                     })>;
using KeyInfoPtr = OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

// Bags within bags are followed no deeper than a real file nests them.
constexpr int MAX_BAG_NESTING = 4;

struct ParsedP12 {
    PkeyPtr key;
    int keyCount = 0;
    std::vector<X509Ptr> certificates;
};

// The password the MAC was made with. PKCS#12 tells no password from an empty one, so an empty
// password tries both, as OpenSSL's own reader does. False when the password does not open it;
// without a MAC only the decryption can tell.
bool OpenMac(PKCS12* p12, const char*& password) {
    const bool hasMac = PKCS12_mac_present(p12) == 1;
    if (*password != '\0') return !hasMac || PKCS12_verify_mac(p12, password, -1) == 1;
    if (!hasMac || PKCS12_verify_mac(p12, nullptr, 0) == 1) {
        password = nullptr;
        return true;
    }
    return PKCS12_verify_mac(p12, "", 0) == 1;
}

// Every key bag is counted, and only the first is decrypted: a file with another key would put
// one key on the token with another key's certificates beside it.
bool ReadBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* password, int depth,
              ParsedP12& parsed) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        const int nid = PKCS12_SAFEBAG_get_nid(bag);
        if (nid == NID_keyBag || nid == NID_pkcs8ShroudedKeyBag) {
            if (++parsed.keyCount > 1) continue;
            const KeyInfoPtr shrouded(
                nid == NID_pkcs8ShroudedKeyBag ? PKCS12_decrypt_skey(bag, password, -1) : nullptr);
            const PKCS8_PRIV_KEY_INFO* info =
                nid == NID_keyBag ? PKCS12_SAFEBAG_get0_p8inf(bag) : shrouded.get();
            if (info == nullptr) return false;
            parsed.key.reset(EVP_PKCS82PKEY(info));
            if (!parsed.key) return false;
        } else if (nid == NID_certBag && PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
            X509Ptr cert(PKCS12_SAFEBAG_get1_cert(bag));
            if (!cert) return false;
            parsed.certificates.push_back(std::move(cert));
        } else if (nid == NID_safeContentsBag && depth < MAX_BAG_NESTING) {
            if (!ReadBags(PKCS12_SAFEBAG_get0_safes(bag), password, depth + 1, parsed)) {
                return false;
            }
        }
    }
    return true;
}

// One pass over the contents, each encrypted part decrypted once.
bool ReadContents(const PKCS12* p12, const char* password, ParsedP12& parsed) {
    const AuthSafesPtr safes(PKCS12_unpack_authsafes(p12));
    if (!safes) return false;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        SafeBagsPtr bags;
        if (PKCS7_type_is_data(safe)) {
            bags.reset(PKCS12_unpack_p7data(safe));
        } else if (PKCS7_type_is_encrypted(safe)) {
            bags.reset(PKCS12_unpack_p7encdata(safe, password, -1));
        } else {
            continue;
        }
        if (!bags || !ReadBags(bags.get(), password, 0, parsed)) return false;
    }
    return true;
}

int32_t Decode(const CP12FileBytes& file, const char* password, const CLibraryContext& context,
               ParsedP12& parsed) {
    const unsigned char* at = file.Data();
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &at, static_cast<long>(file.Size())));
    if (!p12) return ZTP12_NOT_PKCS12;
    const bool macOpened = OpenMac(p12.get(), password);
    if (!macOpened || !ReadContents(p12.get(), password, parsed)) {
        const ParseErrors errors = ReadParseErrors();
        if (!context.HasLegacy() && errors.unsupported) return ZTP12_LEGACY_UNAVAILABLE;
        if (!macOpened) return ZTP12_WRONG_PASSWORD;
        // Without a MAC a wrong password shows only as a failed decryption.
        return PKCS12_mac_present(p12.get()) == 1 ? ZTP12_UNDECODABLE : ZTP12_WRONG_PASSWORD;
    }
    return ZTP12_OK;
}

// The key's certificate first, then its issuers nearest first, then the rest in file order.
// Only CA certificates go beside the key: another key's end-entity certificate is no chain.
std::vector<X509*> OrderCertificates(const ParsedP12& parsed) {
    std::vector<X509*> rest;
    X509* keyCert = nullptr;
    for (const auto& cert : parsed.certificates) {
        if (keyCert == nullptr &&
            EVP_PKEY_eq(X509_get0_pubkey(cert.get()), parsed.key.get()) == 1) {
            keyCert = cert.get();
        } else if (X509_check_ca(cert.get()) != 0) {
            rest.push_back(cert.get());
        }
    }
    if (keyCert == nullptr) return {};
    std::vector<X509*> ordered{keyCert};
    for (;;) {
        const auto issuer = std::find_if(rest.begin(), rest.end(), [&](X509* candidate) {
            return X509_check_issued(candidate, ordered.back()) == X509_V_OK;
        });
        if (issuer == rest.end()) break;
        ordered.push_back(*issuer);
        rest.erase(issuer);
    }
    ordered.insert(ordered.end(), rest.begin(), rest.end());
    return ordered;
}

bool PutCertificate(X509* cert, unsigned char*& data, uint32_t& length) {
    const int size = i2d_X509(cert, nullptr);
    if (size <= 0) return false;
    data = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(size)));
    if (data == nullptr) return false;
    unsigned char* at = data;
    length = static_cast<uint32_t>(i2d_X509(cert, &at));
    return true;
}

// The key's parameters, wiped before they are released: the private ones may sit outside the
// secure heap.
struct KeyParamsFree {
    void operator()(OSSL_PARAM* params) const {
        for (OSSL_PARAM* p = params; p->key != nullptr; ++p) {
            if (p->data != nullptr) OPENSSL_cleanse(p->data, p->data_size);
        }
        OSSL_PARAM_free(params);
    }
};
using KeyParamsPtr = std::unique_ptr<OSSL_PARAM, KeyParamsFree>;

// One export of the whole key: asking for each component alone exports it each time.
int32_t PutRsaComponents(EVP_PKEY* key, CertAndKeys_tag& record) {
    OSSL_PARAM* exported = nullptr;
    if (EVP_PKEY_todata(key, EVP_PKEY_KEYPAIR, &exported) != 1) return ZTP12_INCOMPLETE_KEY;
    const KeyParamsPtr params(exported);
    for (const auto& component : RSA_COMPONENTS) {
        const OSSL_PARAM* param = OSSL_PARAM_locate_const(params.get(), component.param);
        BIGNUM* value = nullptr;
        if (param == nullptr || OSSL_PARAM_get_BN(param, &value) != 1) return ZTP12_INCOMPLETE_KEY;
        const BignumPtr owned(value);
        const int size = BN_num_bytes(value);
        auto* bytes = static_cast<unsigned char*>(
            OPENSSL_malloc(size > 0 ? static_cast<std::size_t>(size) : 1));
        if (bytes == nullptr) return ZTP12_OUT_OF_MEMORY;
        record.*component.data = bytes;
        record.*component.length = static_cast<uint32_t>(BN_bn2bin(value, bytes));
    }
    return ZTP12_OK;
}

int32_t Fill(const ParsedP12& parsed, CertAndKeys_tag& record) {
    if (!parsed.key) return ZTP12_NO_PRIVATE_KEY;
    if (parsed.keyCount > 1) return ZTP12_MORE_THAN_ONE_KEY;
    if (EVP_PKEY_is_a(parsed.key.get(), "RSA") != 1) return ZTP12_NOT_RSA_KEY;
    const auto ordered = OrderCertificates(parsed);
    if (ordered.empty()) return ZTP12_NO_KEY_CERTIFICATE;

    // The loader lists the slot at chainCert2 first, so the nearest issuer goes there.
    struct Placement {
        X509* cert;
        unsigned char*& data;
        uint32_t& length;
    };
    const Placement placements[] = {
        {ordered[0], record.cert, record.certLen},
        {ordered.size() > 1 ? ordered[1] : nullptr, record.chainCert2, record.chainCert2Len},
        {ordered.size() > 2 ? ordered[2] : nullptr, record.chainCert1, record.chainCert1Len},
    };
    for (const auto& place : placements) {
        if (place.cert != nullptr && !PutCertificate(place.cert, place.data, place.length)) {
            return ZTP12_OUT_OF_MEMORY;
        }
    }
    return PutRsaComponents(parsed.key.get(), record);
}

int32_t Parse(const char* fileName, const char* password, CertAndKeys_tag& record) {
    CP12FileBytes file;
    if (const int32_t read = file.Read(fileName); read != ZTP12_OK) return read;
    if (const int32_t outer = file.CheckOuterElement(); outer != ZTP12_OK) return outer;

    const CErrorMark errorMark;
    const CLibraryContext& context = CLibraryContext::Shared();
    if (!context.Ready()) return ZTP12_OPENSSL_UNAVAILABLE;
    const CDefaultContextScope scope(context.Get());
    ParsedP12 parsed;
    if (const int32_t decoded = Decode(file, password, context, parsed); decoded != ZTP12_OK) {
        return decoded;
    }
    CPendingRecord pending;
    if (const int32_t filled = Fill(parsed, pending.record); filled != ZTP12_OK) return filled;
    pending.HandOver(record);
    return ZTP12_OK;
}

}  // namespace

extern "C" int32_t ParseP12File(const char* fileName, const char* password,
                                CertAndKeys_tag* record) {
    if (fileName == nullptr || record == nullptr) return ZTP12_BAD_ARGUMENT;
    try {
        return Parse(fileName, password != nullptr ? password : "", *record);
    } catch (const std::bad_alloc&) {
        return ZTP12_OUT_OF_MEMORY;
    }
}

extern "C" int32_t FreeP12Memory(CertAndKeys_tag* record) {
    if (record != nullptr) WipeRecord(*record);
    return 0;
}
