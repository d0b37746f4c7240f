#pragma once

#include <openssl/evp.h>

#include <string>

#include "OpenSslPtr.h"
#include "SecureBytes.h"
#include "VirtualToken.h"

using RsaKeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;

// The RSA key a stored private key object holds, its sealed components opened with userKey.
// Null, with the reason in problem, when a component cannot be read or they make no RSA key.
RsaKeyPtr RsaKeyFromObject(const StoredObject& privateKey, ByteView userKey, std::string& problem);
