#include "RsaOperation.h"

#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The virtual token stands in for the maker's device, so its work counts as the device's.
constexpr std::array<RsaMechanism, 6> MECHANISMS = {{
    {CKM_RSA_PKCS, CKF_HW | CKF_SIGN | CKF_DECRYPT},
    {CKM_SHA256_RSA_PKCS, CKF_HW | CKF_SIGN},
    {CKM_SHA384_RSA_PKCS, CKF_HW | CKF_SIGN},
    {CKM_RSA_PKCS_PSS, CKF_HW | CKF_SIGN},
    {CKM_SHA256_RSA_PKCS_PSS, CKF_HW | CKF_SIGN},
    {CKM_RSA_PKCS_OAEP, CKF_HW | CKF_DECRYPT},
}};

// PKCS #1 v1.5 padding takes at least eleven bytes of a block.
constexpr std::size_t PKCS1_PADDING_SIZE = 11;

const EVP_MD* DigestOf(CK_MECHANISM_TYPE hash) {
    switch (hash) {
        case CKM_SHA_1:
            return EVP_sha1();
        case CKM_SHA224:
            return EVP_sha224();
        case CKM_SHA256:
            return EVP_sha256();
        case CKM_SHA384:
            return EVP_sha384();
        case CKM_SHA512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

const EVP_MD* Mgf1Of(CK_RSA_PKCS_MGF_TYPE mgf) {
    switch (mgf) {
        case CKG_MGF1_SHA1:
            return EVP_sha1();
        case CKG_MGF1_SHA224:
            return EVP_sha224();
        case CKG_MGF1_SHA256:
            return EVP_sha256();
        case CKG_MGF1_SHA384:
            return EVP_sha384();
        case CKG_MGF1_SHA512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

template <typename Parameters>
const Parameters* ParametersOf(const CK_MECHANISM& mechanism) {
    if (mechanism.pParameter == nullptr || mechanism.ulParameterLen != sizeof(Parameters)) {
        return nullptr;
    }
    return static_cast<const Parameters*>(mechanism.pParameter);
}

}  // namespace

std::span<const RsaMechanism> RsaMechanisms() {
    return MECHANISMS;
}

// What a mechanism and its parameters ask of OpenSSL.
struct CRsaOperation::Setup {
    CK_MECHANISM_TYPE type = 0;
    const EVP_MD* hash = nullptr;  // hashed by the operation, or the digest PSS signs
    const EVP_MD* mgf = nullptr;
    int saltLength = 0;
    ModuleBytes label;
};

CRsaOperation::CRsaOperation(RsaPurpose use, ModuleKey rsaKey)
    : purpose(use), key(std::move(rsaKey)) {}

CRsaOperation::~CRsaOperation() = default;

CK_RV CRsaOperation::Start(RsaPurpose purpose, const CK_MECHANISM& mechanism, ModuleKey key,
                           std::unique_ptr<CRsaOperation>& operation) {
    const CK_FLAGS wanted = purpose == RsaPurpose::Sign ? CKF_SIGN : CKF_DECRYPT;
    const bool offered = std::any_of(MECHANISMS.begin(), MECHANISMS.end(), [&](const auto& m) {
        return m.type == mechanism.mechanism && (m.flags & wanted) != 0;
    });
    if (!offered) return CKR_MECHANISM_INVALID;
    const int bits = key ? EVP_PKEY_get_bits(key.get()) : 0;
    if (bits < static_cast<int>(RSA_MIN_BITS) || bits > static_cast<int>(RSA_MAX_BITS)) {
        return CKR_KEY_SIZE_RANGE;
    }
    Setup setup;
    setup.type = mechanism.mechanism;
    switch (mechanism.mechanism) {
        case CKM_SHA256_RSA_PKCS:
            setup.hash = EVP_sha256();
            break;
        case CKM_SHA384_RSA_PKCS:
            setup.hash = EVP_sha384();
            break;
        case CKM_RSA_PKCS_PSS:
        case CKM_SHA256_RSA_PKCS_PSS: {
            const auto* pss = ParametersOf<CK_RSA_PKCS_PSS_PARAMS>(mechanism);
            if (pss == nullptr) return CKR_MECHANISM_PARAM_INVALID;
            if (mechanism.mechanism == CKM_SHA256_RSA_PKCS_PSS && pss->hashAlg != CKM_SHA256) {
                return CKR_MECHANISM_PARAM_INVALID;
            }
            setup.hash = DigestOf(pss->hashAlg);
            setup.mgf = Mgf1Of(pss->mgf);
            // The encoded message is one bit shorter than the modulus.
            const std::size_t room = static_cast<std::size_t>(bits - 1 + 7) / 8;
            if (!setup.hash || !setup.mgf || pss->sLen > room ||
                room - pss->sLen < static_cast<std::size_t>(EVP_MD_get_size(setup.hash)) + 2) {
                return CKR_MECHANISM_PARAM_INVALID;
            }
            setup.saltLength = static_cast<int>(pss->sLen);
            break;
        }
        case CKM_RSA_PKCS_OAEP: {
            const auto* oaep = ParametersOf<CK_RSA_PKCS_OAEP_PARAMS>(mechanism);
            if (oaep == nullptr) return CKR_MECHANISM_PARAM_INVALID;
            setup.hash = DigestOf(oaep->hashAlg);
            setup.mgf = Mgf1Of(oaep->mgf);
            const bool labelled = oaep->pSourceData != nullptr && oaep->ulSourceDataLen > 0;
            if (!setup.hash || !setup.mgf || (labelled && oaep->source != CKZ_DATA_SPECIFIED)) {
                return CKR_MECHANISM_PARAM_INVALID;
            }
            if (labelled) {
                setup.label = ModuleBytes(static_cast<const std::uint8_t*>(oaep->pSourceData),
                                          oaep->ulSourceDataLen);
            }
            break;
        }
        default:
            break;
    }
    std::unique_ptr<CRsaOperation> made(new CRsaOperation(purpose, std::move(key)));
    made->keyBytes = static_cast<std::size_t>(EVP_PKEY_get_size(made->key.get()));
    if (const CK_RV rv = made->Prepare(setup); rv != CKR_OK) return rv;
    operation = std::move(made);
    return CKR_OK;
}

CK_RV CRsaOperation::Prepare(const Setup& setup) {
    const bool pss = setup.type == CKM_RSA_PKCS_PSS || setup.type == CKM_SHA256_RSA_PKCS_PSS;
    const bool oaep = setup.type == CKM_RSA_PKCS_OAEP;
    pkcs1 = !pss && !oaep;
    EVP_PKEY_CTX* keyContext = nullptr;
    const bool hashing =
        purpose == RsaPurpose::Sign && setup.hash != nullptr && setup.type != CKM_RSA_PKCS_PSS;
    if (hashing) {
        digest.reset(EVP_MD_CTX_new());
        if (!digest ||
            EVP_DigestSignInit(digest.get(), &keyContext, setup.hash, nullptr, key.get()) != 1) {
            return CKR_FUNCTION_FAILED;
        }
    } else {
        context.reset(EVP_PKEY_CTX_new(key.get(), nullptr));
        keyContext = context.get();
        const int started = purpose == RsaPurpose::Sign ? EVP_PKEY_sign_init(keyContext)
                                                        : EVP_PKEY_decrypt_init(keyContext);
        if (!context || started != 1) return CKR_FUNCTION_FAILED;
    }
    const int padding = pss    ? RSA_PKCS1_PSS_PADDING
                        : oaep ? RSA_PKCS1_OAEP_PADDING
                               : RSA_PKCS1_PADDING;
    if (EVP_PKEY_CTX_set_rsa_padding(keyContext, padding) != 1) return CKR_FUNCTION_FAILED;
    if (pss) {
        if (!hashing) hashBytes = static_cast<std::size_t>(EVP_MD_get_size(setup.hash));
        if ((!hashing && EVP_PKEY_CTX_set_signature_md(keyContext, setup.hash) != 1) ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, setup.mgf) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, setup.saltLength) != 1) {
            return CKR_FUNCTION_FAILED;
        }
    }
    if (oaep) {
        if (EVP_PKEY_CTX_set_rsa_oaep_md(keyContext, setup.hash) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, setup.mgf) != 1) {
            return CKR_FUNCTION_FAILED;
        }
        if (!setup.label.empty()) {
            // OpenSSL takes the label over and frees it with the context.
            void* label = OPENSSL_memdup(setup.label.data(), setup.label.size());
            if (label == nullptr ||
                EVP_PKEY_CTX_set0_rsa_oaep_label(keyContext, label,
                                                 static_cast<int>(setup.label.size())) <= 0) {
                OPENSSL_free(label);
                return CKR_FUNCTION_FAILED;
            }
        }
    }
    return CKR_OK;
}

CK_RV CRsaOperation::Update(ModuleBytes part) {
    if (digest) {
        return EVP_DigestSignUpdate(digest.get(), part.data(), part.size()) == 1
                   ? CKR_OK
                   : CKR_FUNCTION_FAILED;
    }
    // Nothing the mechanism takes whole is longer than the key.
    if (part.size() > keyBytes - input.size()) {
        return purpose == RsaPurpose::Sign ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
    }
    input.insert(input.end(), part.begin(), part.end());
    return CKR_OK;
}

CK_RV CRsaOperation::Compute() {
    result.resize(keyBytes);
    std::size_t length = result.size();
    int done = 0;
    if (purpose == RsaPurpose::Decrypt) {
        if (input.size() != keyBytes) return CKR_ENCRYPTED_DATA_LEN_RANGE;
        done = EVP_PKEY_decrypt(context.get(), result.data(), &length, input.data(), input.size());
        if (done != 1) return CKR_ENCRYPTED_DATA_INVALID;
    } else if (digest) {
        done = EVP_DigestSignFinal(digest.get(), result.data(), &length);
    } else {
        const bool fits = hashBytes != 0 ? input.size() == hashBytes
                                         : input.size() + PKCS1_PADDING_SIZE <= keyBytes;
        if (!fits) return CKR_DATA_LEN_RANGE;
        done = EVP_PKEY_sign(context.get(), result.data(), &length, input.data(), input.size());
    }
    if (done != 1) return CKR_FUNCTION_FAILED;
    result.resize(length);
    computed = true;
    return CKR_OK;
}

CK_RV CRsaOperation::Finish(CK_BYTE* out, CK_ULONG* outLength, bool& finished) {
    finished = outLength == nullptr;
    if (outLength == nullptr) return CKR_ARGUMENTS_BAD;
    // A signature is as long as the key, so a signature's length is told before the work; a
    // decryption's only after it.
    const bool onlyLength =
        purpose == RsaPurpose::Sign && (out == nullptr || *outLength < keyBytes);
    if (!computed && !onlyLength) {
        if (const CK_RV rv = Compute(); rv != CKR_OK) {
            finished = true;
            return rv;
        }
    }
    const std::size_t length = computed ? result.size() : keyBytes;
    if (out == nullptr || *outLength < length) {
        *outLength = length;
        return out == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
    }
    if (length > 0) std::memcpy(out, result.data(), length);
    *outLength = length;
    finished = true;
    return CKR_OK;
}

CK_RV CRsaOperation::Whole(ModuleBytes data, CK_BYTE* out, CK_ULONG* outLength, bool& finished) {
    if (!wholeGiven) {
        wholeGiven = true;
        if (const CK_RV rv = Update(data); rv != CKR_OK) {
            finished = true;
            return rv;
        }
    }
    return Finish(out, outLength, finished);
}
