/*
 * Builds a CP12Credential without loading a file: vectors and strings owned by this object hold
 * made-up bytes, and Point() aims the credential's raw pointers and lengths at them. The full
 * constructor fills the storage first and calls Point() last; the setters replace one buffer and
 * call Point() again, because the old address and length no longer hold. The destructor blanks the
 * key and certificate structures while the storage still exists.
 */
#include "FilledCredential.h"

#include "ScriptedPrompter.h"

namespace {

// A function-local static lives until the program ends, so the reference stays valid for each
// credential built on it.
CScriptedPrompter& UnusedPrompter() {
    static CScriptedPrompter prompter;
    return prompter;
}

// The credential is never loaded, so only its release is ever called.
const Ztp12Functions& NoParser() {
    static Ztp12Functions functions = [] {
        Ztp12Functions f;
        f.FreeP12Memory = [](CertAndKeys_tag*) -> std::int32_t { return 0; };
        return f;
    }();
    return functions;
}

// Blob(0x31, 8, 300) starts 31 08 02 03, counts up by index and wraps to 00 at index 256. length
// must be at least 2, since the tag and kind are written unconditionally.
std::vector<CK_BYTE> Blob(CK_BYTE tag, CK_BYTE kind, std::size_t length) {
    std::vector<CK_BYTE> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<CK_BYTE>(i);
    bytes[0] = tag;
    bytes[1] = kind;
    return bytes;
}

template <typename Pointer>
void PointAt(std::vector<CK_BYTE>& bytes, Pointer& pointer, std::uint32_t& length) {
    pointer = bytes.data();
    length = static_cast<std::uint32_t>(bytes.size());
}

}  // namespace

CFilledCredential::CFilledCredential() : credential(UnusedPrompter(), NoParser()) {}

// Members are initialised in the order the header declares them, and subjectText reads commonName,
// so commonName has to stay declared before it.
CFilledCredential::CFilledCredential(CK_BYTE tag, std::string name, std::string issuer,
                                     std::vector<ChainEntry> chainEntries)
    : modulus(Blob(tag, 1, 128)),
      publicExponent{0x01, 0x00, 0x01},
      privateExponent(Blob(tag, 2, 128)),
      prime1(Blob(tag, 3, 64)),
      prime2(Blob(tag, 4, 64)),
      exponent1(Blob(tag, 5, 64)),
      exponent2(Blob(tag, 6, 64)),
      coefficient(Blob(tag, 7, 64)),
      cert(Blob(tag, 8, 300)),
      serial(Blob(tag, 9, 9)),
      credential(UnusedPrompter(), NoParser()),
      commonName(std::move(name)),
      subjectText("CN=" + commonName),
      issuerText(std::move(issuer)),
      chain(std::move(chainEntries)) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
        // Entry 1 gets 201 bytes of kind 0x11 and a 4-byte serial number of kind 0x21, so entries
        // differ in length as well as content.
        chainDer.push_back(Blob(tag, static_cast<CK_BYTE>(0x10 + i), 200 + i));
        chainSerial.push_back(Blob(tag, static_cast<CK_BYTE>(0x20 + i), 3 + i));
    }
    Point();
}

CFilledCredential::~CFilledCredential() {
    credential.keys = CertAndKeys_tag{};
    credential.certInfo = CertInfo{};
    for (auto& info : credential.chainInfo) info = CertInfo{};
}

// subjectText is not rebuilt here and keeps the name given to the constructor.
void CFilledCredential::SetCommonName(std::string name) {
    commonName = std::move(name);
    Point();
}

void CFilledCredential::SetPublicExponent(std::vector<CK_BYTE> exponent) {
    publicExponent = std::move(exponent);
    Point();
}

void CFilledCredential::Point() {
    CertAndKeys_tag& keys = credential.keys;
    PointAt(cert, keys.cert, keys.certLen);
    PointAt(modulus, keys.modulus, keys.modulusLen);
    PointAt(publicExponent, keys.publicExponent, keys.publicExponentLen);
    // data() of an empty vector may be null or not; forcing null gives an absent exponent one
    // definite form, null with length 0.
    if (publicExponent.empty()) keys.publicExponent = nullptr;
    PointAt(privateExponent, keys.privateExponent, keys.privateExponentLen);
    PointAt(prime1, keys.prime1, keys.prime1Len);
    PointAt(prime2, keys.prime2, keys.prime2Len);
    PointAt(exponent1, keys.exponent1, keys.exponent1Len);
    PointAt(exponent2, keys.exponent2, keys.exponent2Len);
    PointAt(coefficient, keys.coefficient, keys.coefficientLen);

    CertInfo& info = credential.certInfo;
    PointAt(serial, info.serialNumber, info.serialNumberLen);
    // data() of a std::string is null-terminated, so an empty common name becomes a pointer to an
    // empty text, not a null pointer.
    info.subjectCommonName = commonName.data();
    info.subjectText = subjectText.data();
    info.issuerText = issuerText.data();

    credential.chainCount = static_cast<std::int32_t>(chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        PointAt(chainDer[i], credential.chainCerts[i].data, credential.chainCerts[i].length);
        CertInfo& entry = credential.chainInfo[i];
        PointAt(chainSerial[i], entry.serialNumber, entry.serialNumberLen);
        entry.subjectText = chain[i].subject.data();
        entry.issuerText = chain[i].issuer.data();
    }
}
