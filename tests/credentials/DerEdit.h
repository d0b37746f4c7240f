#pragma once

#include <openssl/asn1.h>

#include <functional>
#include <vector>

// Small DER edits for tests: OpenSSL's decoder splits an element, these put it back together,
// so a test can change one part of a real certificate and keep every length right.
namespace DerEdit {

using Bytes = std::vector<unsigned char>;

// Tag and definite length in the shortest form, then the content.
inline Bytes Tlv(unsigned char tag, const Bytes& content) {
    Bytes element{tag};
    const std::size_t length = content.size();
    if (length < 0x80) {
        element.push_back(static_cast<unsigned char>(length));
    } else {
        Bytes lengthBytes;
        for (std::size_t rest = length; rest > 0; rest >>= 8) {
            lengthBytes.insert(lengthBytes.begin(), static_cast<unsigned char>(rest & 0xFF));
        }
        element.push_back(static_cast<unsigned char>(0x80 | lengthBytes.size()));
        element.insert(element.end(), lengthBytes.begin(), lengthBytes.end());
    }
    element.insert(element.end(), content.begin(), content.end());
    return element;
}

inline Bytes Content(const Bytes& element) {
    const unsigned char* at = element.data();
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    ASN1_get_object(&at, &length, &tag, &tagClass, static_cast<long>(element.size()));
    return Bytes(at, at + length);
}

inline std::vector<Bytes> Children(const Bytes& element) {
    const Bytes content = Content(element);
    std::vector<Bytes> children;
    const unsigned char* at = content.data();
    const unsigned char* end = content.data() + content.size();
    while (at < end) {
        const unsigned char* start = at;
        long length = 0;
        int tag = 0;
        int tagClass = 0;
        ASN1_get_object(&at, &length, &tag, &tagClass, end - at);
        at += length;
        children.emplace_back(start, at);
    }
    return children;
}

inline Bytes Join(unsigned char tag, const std::vector<Bytes>& children) {
    Bytes content;
    for (const auto& child : children) content.insert(content.end(), child.begin(), child.end());
    return Tlv(tag, content);
}

// The certificate with its TBSCertificate's elements changed; for a v3 certificate they are
// version, serial, signature, issuer, validity, subject, subjectPublicKeyInfo, extensions.
inline Bytes EditTbs(const Bytes& cert, const std::function<void(std::vector<Bytes>&)>& edit) {
    auto parts = Children(cert);
    auto tbs = Children(parts[0]);
    edit(tbs);
    parts[0] = Join(0x30, tbs);
    return Join(0x30, parts);
}

// The certificate with its outer (tbs, signatureAlgorithm, signatureValue) elements changed.
inline Bytes EditOuter(const Bytes& cert, const std::function<void(std::vector<Bytes>&)>& edit) {
    auto parts = Children(cert);
    edit(parts);
    return Join(0x30, parts);
}

// The outer SEQUENCE with the given length bytes in place of its own.
inline Bytes WithOuterLength(const Bytes& cert, const Bytes& lengthBytes) {
    Bytes rebuilt{0x30};
    rebuilt.insert(rebuilt.end(), lengthBytes.begin(), lengthBytes.end());
    const Bytes content = Content(cert);
    rebuilt.insert(rebuilt.end(), content.begin(), content.end());
    return rebuilt;
}

}  // namespace DerEdit
