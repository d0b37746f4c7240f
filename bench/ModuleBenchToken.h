#pragma once

// The token of the standard module's benchmark, made through the software token's own calls.
// The benchmark includes the standard's declarations, which cannot meet the contract's in one
// file, so this side speaks plain types.

#include <openssl/evp.h>

#include <string>

struct ModuleBenchToken {
    bool ready = false;
    unsigned long slot = 0;
    std::string userPin;
    EVP_PKEY* key = nullptr;  // the token's signing key, as OpenSSL holds it in memory
};

// Slot 1 of a state folder of its own, which the environment names from then on: initialised,
// the user PIN at its real cost, and the benchmarks' 2048-bit leaf key stored to sign with.
const ModuleBenchToken& GetModuleBenchToken();
