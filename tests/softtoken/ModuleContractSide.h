#pragma once

// The contract's side of the standard module's tests: the personalized token of the contract's
// own tests, and the contract's calls on it. The module's tests include the standard's
// declarations, which cannot meet the contract's in one file, so this side speaks plain types.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CContractToken {
public:
    // Slot 1 personalized as in the contract's tests, in a state folder of its own that the
    // environment points to, with a second key of the same pair that may decrypt.
    CContractToken();
    ~CContractToken();
    CContractToken(const CContractToken&) = delete;
    CContractToken& operator=(const CContractToken&) = delete;

    static constexpr unsigned long SLOT = 1;
    static const std::string& UserPin();
    // The labels of the signing key and of the decrypting one.
    static const std::string& SigningLabel();
    static const std::string& DecryptingLabel();

    EVP_PKEY* Key() const;
    const std::vector<std::uint8_t>& Certificate() const;

    // The contract library's answer to a user login with pin, on a session of its own.
    unsigned long Login(const std::string& pin);
    // The token's flags as the contract library gives them.
    unsigned long TokenFlags();
    // Another process holding a session on the token through the contract library, as another
    // program would; true once it holds it. It holds it until released, or this object goes.
    bool HoldElsewhere();
    void ReleaseElsewhere();

private:
    class CRunner;
    std::unique_ptr<CRunner> runner;
};
