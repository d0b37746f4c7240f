#pragma once

// The attribute templates of the objects one credential leaves on a token. Every value points into
// the credential, the caller's texts or constant storage, so a template lives no longer than they.

#include <string>
#include <vector>

#include "CertificateReader.h"
#include "Cryptoki.h"
#include "ztp12.h"

struct ByteSpan {
    const void* data = nullptr;
    CK_ULONG length = 0;
};

struct KeyObjectValues {
    const CertAndKeys_tag& keys;
    const CertInfo& certInfo;
    const std::string& label;
    const std::string& guidText;
    bool isIdentity;
    ByteSpan publicExponent;
};

std::vector<CK_ATTRIBUTE> PrivateKeyTemplate(const KeyObjectValues& values);
std::vector<CK_ATTRIBUTE> PublicKeyTemplate(const KeyObjectValues& values);
std::vector<CK_ATTRIBUTE> KeyCertificateTemplate(const KeyObjectValues& values);
std::vector<CK_ATTRIBUTE> ChainCertificateTemplate(const std::string& label,
                                                   const CertInfo& certInfo, const DerBlock& der,
                                                   const std::string& guidText);
