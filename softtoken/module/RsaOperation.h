#pragma once

#include <p11-kit/pkcs11.h>

#include <memory>
#include <span>
#include <vector>

#include "CleansingAllocator.h"
#include "ModuleCore.h"

// Bytes wiped when released: a decryption's result, and what a signature takes whole.
using ModuleSecret = std::vector<std::uint8_t, CCleansingAllocator<std::uint8_t>>;

enum class RsaPurpose { Sign, Decrypt };

struct RsaMechanism {
    CK_MECHANISM_TYPE type;
    CK_FLAGS flags;  // CKF_SIGN, CKF_DECRYPT
};

// The mechanisms the module offers, all on RSA keys of these sizes.
std::span<const RsaMechanism> RsaMechanisms();
inline constexpr CK_ULONG RSA_MIN_BITS = 1024;
inline constexpr CK_ULONG RSA_MAX_BITS = 8192;

// One signature or decryption with a token's RSA key, from its init call to its last call. The
// data is hashed as it comes, or kept (in wiped memory) until the last call when the mechanism
// takes it whole.
class CRsaOperation {
public:
    // CKR_MECHANISM_INVALID for a mechanism not offered for purpose, CKR_MECHANISM_PARAM_INVALID
    // for parameters it cannot take, CKR_KEY_SIZE_RANGE for a key of another size.
    static CK_RV Start(RsaPurpose purpose, const CK_MECHANISM& mechanism, ModuleKey key,
                       std::unique_ptr<CRsaOperation>& operation);
    ~CRsaOperation();
    CRsaOperation(const CRsaOperation&) = delete;
    CRsaOperation& operator=(const CRsaOperation&) = delete;

    CK_RV Update(ModuleBytes part);
    // The result, as the standard's output buffers take it: a null out asks for the length, and
    // too small a buffer is told the length; in both cases the operation stays (finished false).
    CK_RV Finish(CK_BYTE* out, CK_ULONG* outLength, bool& finished);
    // The single-part call: data is taken once, however often the caller asks for the length.
    CK_RV Whole(ModuleBytes data, CK_BYTE* out, CK_ULONG* outLength, bool& finished);

private:
    struct Setup;
    CRsaOperation(RsaPurpose purpose, ModuleKey key);
    CK_RV Prepare(const Setup& setup);
    CK_RV Compute();

    RsaPurpose purpose;
    ModuleKey key;
    std::size_t keyBytes = 0;
    std::size_t hashBytes = 0;  // the digest a PSS signature takes whole, else 0
    bool pkcs1 = false;         // PKCS #1 v1.5 padding
    OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> digest;       // a hashing signature's context
    OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context;  // otherwise this one
    ModuleSecret input;
    ModuleSecret result;
    bool computed = false;
    bool wholeGiven = false;
};
