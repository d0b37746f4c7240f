#pragma once

#include <string>

#include "TestPki.h"

// The certificates and PKCS#12 files the benchmarks read, made once per run.
namespace BenchPki {

struct Certificates {
    TestPki::Credential ca;    // 2048-bit RSA root CA, v3
    TestPki::Credential leaf;  // 2048-bit RSA leaf under the CA, v3 with extensions
    TestPki::CertPtr v1;
    TestPki::Bytes caDer;
    TestPki::Bytes leafDer;
    TestPki::Bytes v1Der;
};

const Certificates& Get();

// A file of the leaf with the CA, written once into a folder removed at exit.
std::string P12File(TestPki::P12Cipher cipher);

}  // namespace BenchPki
