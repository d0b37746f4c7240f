#include "RsaKey.h"

#include <openssl/param_build.h>

#include <vector>

#include "ObjectTemplate.h"
#include "RsaComponents.h"

namespace {

using ParamBuilder = OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using Bignum = OpenSslPtr<BIGNUM, BN_clear_free>;
using KeyContext = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

// The provider's RSA key management by its object identifier: by the name "RSA", OpenSSL first
// asks the engine a host process may have made the default for RSA (as an application signing
// through a token's engine does, with the standard module loaded in it), and an engine's RSA
// cannot build a key from its components.
constexpr const char* RSA_KEY_MANAGEMENT = "1.2.840.113549.1.1.1";

}  // namespace

RsaKeyPtr RsaKeyFromObject(const StoredObject& privateKey, ByteView userKey, std::string& problem) {
    RsaKeyPtr none;
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    std::vector<Bignum> numbers;  // the builder refers to them until the parameters are made
    for (const auto& component : RSA_COMPONENTS) {
        const auto* attribute = privateKey.Find(component.type);
        const auto value =
            attribute ? OpenAttribute(privateKey, *attribute, userKey) : std::nullopt;
        if (!value) {
            problem = std::string("the private key's ") + component.parameter + " cannot be read";
            return none;
        }
        numbers.emplace_back(BN_bin2bn(value->data(), static_cast<int>(value->size()), nullptr));
        if (!builder || !numbers.back() ||
            OSSL_PARAM_BLD_push_BN(builder.get(), component.parameter, numbers.back().get()) != 1) {
            problem = "the crypto library failed";
            return none;
        }
    }
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, RSA_KEY_MANAGEMENT, nullptr));
    EVP_PKEY* made = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        problem = "the stored components do not make an RSA key";
        return none;
    }
    return RsaKeyPtr(made);
}
