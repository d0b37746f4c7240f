/*
 * Walks a DER certificate once from front to back and copies the fields it needs into a CertInfo.
 * ParseCertificate runs a CCertificateWalk, whose steps share one cursor, so each must leave it
 * exactly where the next one starts. Headers go through ReadTagLength, which checks the tag and
 * that the announced content fits the block, and the steps rely on that when they copy or skip
 * content. A step that fails ends the walk with the record partly filled, and FreeCertInfo
 * releases whatever was allocated by then.
 */
#include "CertificateReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "OidTable.h"

namespace {

constexpr std::uint32_t TAG_INTEGER = 0x02;
constexpr std::uint32_t TAG_BIT_STRING = 0x03;
constexpr std::uint32_t TAG_NULL = 0x05;
constexpr std::uint32_t TAG_OID = 0x06;
constexpr std::uint32_t TAG_PRINTABLE_STRING = 0x13;
constexpr std::uint32_t TAG_T61_STRING = 0x14;
constexpr std::uint32_t TAG_IA5_STRING = 0x16;
constexpr std::uint32_t TAG_UTC_TIME = 0x17;
// Tags are compared as whole identifier bytes, so SEQUENCE and SET include the constructed bit
// 0x20: 0x10 becomes 0x30 and 0x11 becomes 0x31.
constexpr std::uint32_t TAG_SEQUENCE = 0x30;
constexpr std::uint32_t TAG_SET = 0x31;
constexpr std::uint32_t TAG_CONTEXT_FIRST = 0xA0;
constexpr std::uint32_t TAG_CONTEXT_LAST = 0xAF;
constexpr std::uint32_t TAG_VERSION = 0xA0;
constexpr std::uint32_t TAG_EXTENSIONS = 0xA3;

constexpr std::int32_t COMMON_NAME_CODE = 10010;
constexpr std::size_t MAX_NAME_VALUE = 255;
constexpr std::size_t MAX_TIME_TEXT = sizeof(CertInfo::notBefore) - 1;
constexpr const char* UNNAMED_PREFIX = "?=";

// The cursor is a signed 32-bit offset, so nothing past that reach is ever read.
std::int64_t ReachableLength(const DerBlock& block) {
    if (block.data == nullptr) return 0;
    return std::min<std::int64_t>(block.length, std::numeric_limits<std::int32_t>::max());
}

unsigned char* CopyBytes(const unsigned char* from, std::size_t length) {
    // At least one byte is allocated, so a field that was read but is empty still has a non-null
    // pointer, unlike one the walk never reached.
    auto* copy = new unsigned char[length > 0 ? length : 1];
    if (length > 0) std::memcpy(copy, from, length);
    return copy;
}

char* CopyText(const std::string& text) {
    auto* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

template <typename T>
void Release(T*& block) {
    delete[] block;
    // Nulling the caller's pointer makes a second release harmless, since delete[] accepts null.
    block = nullptr;
}

// A read position inside one block; every header it reads lies wholly inside the block.
struct DerCursor {
    DerBlock block;
    std::int32_t offset = 0;

    // On success the offset stands on the first content byte, so the caller either skips the
    // content or reads on inside it.
    bool Read(DerHeader& header) { return ReadTagLength(block, offset, header) == CERT_OK; }
    bool Read(DerHeader& header, std::uint32_t requiredTag) {
        // The header is already consumed when the tag turns out wrong, so a mismatch cannot be
        // retried with another tag.
        return Read(header) && header.tag == requiredTag;
    }
    const unsigned char* Here() const { return block.data + offset; }
    // Valid only for the header just read, with the offset still at its content: ReadTagLength has
    // then shown that the sum stays inside the block and within 32 bits.
    void Skip(const DerHeader& header) { offset += static_cast<std::int32_t>(header.length); }
    // Only ever forward, and never past the block.
    bool MoveTo(std::int64_t target) {
        if (target < offset || target > ReachableLength(block)) return false;
        offset = static_cast<std::int32_t>(target);
        return true;
    }
};

// One fixed walk over a certificate in X.509 order; any step that does not fit ends it.
class CCertificateWalk {
public:
    CCertificateWalk(const DerBlock& input, CertInfo& result) : cert{input, 0}, info(result) {}

    bool Run() {
        DerHeader header;
        if (!cert.Read(header, TAG_SEQUENCE)) return false;
        // Copies the whole input, including any bytes that follow the outer SEQUENCE.
        info.certDer = CopyBytes(cert.block.data, cert.block.length);
        info.certDerLen = cert.block.length;
        if (!cert.Read(header)) return false;  // TBSCertificate
        return ReadVersionAndSerial() && ReadAlgorithm() && ReadIssuer() && ReadValidity() &&
               ReadSubject() && ReadPublicKeyInfo() && ReadSignature();
    }

private:
    bool ReadVersionAndSerial() {
        DerHeader header;
        if (!cert.Read(header)) return false;
        // An absent version field means version 1. When present, the encoded number is one lower
        // than the version, so a content byte of 2 gives 3.
        info.version = 1;
        if (header.tag == TAG_VERSION) {
            if (!cert.Read(header)) return false;
            const auto value =
                ReadBigEndian(cert.block, cert.offset, static_cast<std::int32_t>(header.length));
            info.version = static_cast<std::uint16_t>(value) + 1;
            if (!cert.Read(header)) return false;
        }
        info.serialNumber = CopyBytes(cert.Here(), header.length);
        info.serialNumberLen = header.length;
        cert.Skip(header);
        return true;
    }

    bool ReadAlgorithm() {
        DerHeader sequence;
        // The walk comes through ReadAlgorithmContent three times: for the inner signature
        // algorithm, the key's algorithm and the outer signature algorithm.
        return cert.Read(sequence) && ReadAlgorithmContent(sequence);
    }

    // The parameters, whatever they are, end where the identifier's own length ends.
    bool ReadAlgorithmContent(const DerHeader& sequence) {
        const std::int64_t end = std::int64_t{cert.offset} + sequence.length;
        DerHeader oid;
        if (!cert.Read(oid)) return false;
        const std::int32_t code = LookupOid(cert.Here(), oid.length);
        // An unknown identifier keeps the code found earlier, and a known one replaces it. With
        // sha1WithRSAEncryption as signature algorithm and an RSA key, the code goes 53, 4, 53.
        if (code != 0) info.algorithmCode = code;
        cert.Skip(oid);
        // Jumps over the parameters unread. In a 13-byte sequence the identifier takes 11 bytes,
        // and this passes the remaining 05 00. An identifier that overran the sequence would need
        // a step back, which MoveTo refuses.
        return cert.MoveTo(end);
    }

    // Reads a header and copies its whole element, header bytes included.
    bool ReadElementCopy(DerHeader& header, unsigned char*& copy, std::uint32_t& copyLength) {
        const std::int32_t start = cert.offset;
        if (!cert.Read(header)) return false;
        // The difference is the header's own size: 30 82 01 0A takes 4 bytes and announces 266, so
        // 270 are copied. The cursor stays at the content, ready to be walked.
        copyLength = static_cast<std::uint32_t>(cert.offset - start) + header.length;
        copy = CopyBytes(cert.block.data + start, copyLength);
        return true;
    }

    bool ReadIssuer() {
        DerHeader name;
        if (!ReadElementCopy(name, info.issuerDer, info.issuerDerLen)) return false;
        std::string text;
        const bool read = ReadName(name, text, nullptr);
        // Stored even when the name could not be read to its end, so the text then holds the
        // attributes read so far.
        info.issuerText = CopyText(text);
        return read;
    }

    bool ReadValidity() {
        DerHeader validity;
        return cert.Read(validity, TAG_SEQUENCE) && ReadTime(info.notBefore) &&
               ReadTime(info.notAfter);
    }

    bool ReadTime(char (&text)[sizeof(CertInfo::notBefore)]) {
        DerHeader time;
        // Only UTCTime is accepted, and the length limit leaves room for the terminator. A
        // GeneralizedTime, tag 0x18, is already turned down by IsValidTag.
        if (!cert.Read(time, TAG_UTC_TIME) || time.length > MAX_TIME_TEXT) return false;
        std::memcpy(text, cert.Here(), time.length);
        text[time.length] = '\0';
        cert.Skip(time);
        return true;
    }

    bool ReadSubject() {
        DerHeader name;
        if (!cert.Read(name, TAG_SEQUENCE)) return false;
        std::string text;
        std::string commonName;
        const bool read = ReadName(name, text, &commonName);
        info.subjectText = CopyText(text);
        // Without a common name this is an empty string, not null.
        info.subjectCommonName = CopyText(commonName);
        return read;
    }

    // The name's RDNs in certificate order, every attribute of a multi-valued RDN included.
    bool ReadName(const DerHeader& name, std::string& text, std::string* commonName) {
        const std::int64_t end = std::int64_t{cert.offset} + name.length;
        // Each pass consumes at least one header, so the loop always moves forward; a name of
        // length 0 gives an empty text.
        while (cert.offset < end) {
            DerHeader set;
            if (!cert.Read(set)) return false;
            const std::int64_t setEnd = std::int64_t{cert.offset} + set.length;
            do {
                if (!ReadAttribute(text, commonName)) return false;
            } while (cert.offset < setEnd);
        }
        return true;
    }

    bool ReadAttribute(std::string& text, std::string* commonName) {
        DerHeader header;
        if (!cert.Read(header) || !cert.Read(header)) return false;  // SEQUENCE, then its OID
        const OidRow* row = FindOidRow(cert.Here(), header.length);
        cert.Skip(header);
        if (!cert.Read(header)) return false;
        const auto* value = reinterpret_cast<const char*>(cert.Here());
        // The text stops at the first NUL, but Skip below still passes the full encoded length,
        // which keeps the walk aligned.
        const std::size_t valueLength = strnlen(value, header.length);
        if (valueLength > MAX_NAME_VALUE) return false;
        cert.Skip(header);

        // Table codes without a prefix are written like unknown types, so issuer and subject
        // texts always compare by one rule.
        if (!text.empty()) text += ',';
        text += row != nullptr && row->prefix != nullptr ? row->prefix : UNNAMED_PREFIX;
        text.append(value, valueLength);
        if (commonName != nullptr && row != nullptr && row->code == COMMON_NAME_CODE) {
            // A later common name replaces an earlier one, so the last in certificate order
            // remains.
            commonName->assign(value, valueLength);
        }
        return true;
    }

    bool ReadPublicKeyInfo() {
        DerHeader header;
        if (!ReadElementCopy(header, info.publicKeyInfoDer, info.publicKeyInfoDerLen) ||
            !ReadAlgorithm() || !cert.Read(header)) {
            return false;
        }
        // The key gets its own cursor, bounded by the BIT STRING, so that reading it cannot stray
        // into the rest of the certificate. An empty BIT STRING puts offset 1 past the end, and
        // the first Read fails.
        DerCursor key{{cert.Here(), header.length}, 1};  // past the unused-bits byte
        cert.Skip(header);
        return ReadRsaKey(key);
    }

    bool ReadRsaKey(DerCursor& key) {
        DerHeader header;
        // Enters the SEQUENCE, then reads the modulus header. The zero check keeps length - 1
        // below from wrapping; a 2048-bit modulus with its sign byte has 257 bytes and leaves 256.
        if (!key.Read(header) || !key.Read(header) || header.length == 0) return false;
        // DER puts a 0x00 sign byte ahead of a modulus whose top bit is set.
        info.pubModulus = CopyBytes(key.Here() + 1, header.length - 1);
        info.pubModulusLen = static_cast<std::int32_t>(header.length - 1);
        key.Skip(header);
        if (!key.Read(header)) return false;
        info.pubExponent = CopyBytes(key.Here(), header.length);
        info.pubExponentLen = static_cast<std::int32_t>(header.length);
        return true;
    }

    bool ReadSignature() {
        DerHeader header;
        if (!cert.Read(header)) return false;
        // Extensions are optional and are skipped as one block, because they contain tags such as
        // OCTET STRING that IsValidTag does not accept. The header after them belongs to the outer
        // signature algorithm.
        if (header.tag == TAG_EXTENSIONS) {
            cert.Skip(header);
            if (!cert.Read(header)) return false;
        }
        if (!ReadAlgorithmContent(header) || !cert.Read(header) || header.length == 0) {
            return false;
        }
        // Drops the BIT STRING's unused-bits byte, so 257 content bytes give a 256-byte signature.
        info.signature = CopyBytes(cert.Here() + 1, header.length - 1);
        info.signatureLen = static_cast<std::int32_t>(header.length - 1);
        cert.Skip(header);
        return true;
    }

    DerCursor cert;
    CertInfo& info;
};

}  // namespace

// Expects a new or freed record, since the walk overwrites its pointers without releasing them.
// Call FreeCertInfo after a failure too. Whatever ReadTagLength reported inside the walk, the
// caller sees only CERT_INVALID_ENCODING.
std::int32_t ParseCertificate(const DerBlock& input, CertInfo& info) {
    CCertificateWalk walk(input, info);
    return walk.Run() ? CERT_OK : CERT_INVALID_ENCODING;
}

// Can be called repeatedly and on a partly filled record. The version, algorithm code and validity
// texts keep their values.
void FreeCertInfo(CertInfo& info) {
    Release(info.issuerDer);
    info.issuerDerLen = 0;
    Release(info.serialNumber);
    info.serialNumberLen = 0;
    Release(info.subjectText);
    Release(info.subjectCommonName);
    Release(info.issuerText);
    Release(info.pubModulus);
    info.pubModulusLen = 0;
    Release(info.pubExponent);
    info.pubExponentLen = 0;
    Release(info.signature);
    info.signatureLen = 0;
    Release(info.publicKeyInfoDer);
    info.publicKeyInfoDerLen = 0;
    Release(info.certDer);
    info.certDerLen = 0;
}

// A header that would run past the block, or announce content that does, is refused with
// CERT_INVALID_ENCODING before anything is stored.
std::int32_t ReadTagLength(const DerBlock& data, std::int32_t& cursor, DerHeader& header) {
    const std::int64_t size = ReachableLength(data);
    if (cursor < 0 || cursor >= size) return CERT_INVALID_ENCODING;
    const std::uint32_t tag = data.data[cursor];
    if (!IsValidTag(tag)) return CERT_INVALID_TAG;
    if (cursor + 1 >= size) return CERT_INVALID_ENCODING;
    const std::uint32_t lengthByte = data.data[cursor + 1];
    std::int32_t at = cursor + 2;
    std::uint32_t length = lengthByte;
    // Long form: the low seven bits count the length bytes that follow. For 30 82 01 0A the count
    // is 2, the length 0x010A or 266, and the cursor ends 4 bytes on.
    if (lengthByte >= 0x80) {
        const std::int32_t count = static_cast<std::int32_t>(lengthByte & 0x7F);
        if (count == 0 || count > 4) {
            // These two refusals do store the tag and move the cursor past the length byte, but
            // leave header.length alone.
            header.tag = tag;
            cursor = at;
            return count == 0 ? CERT_INDEFINITE_LENGTH : CERT_LENGTH_TOO_LONG;
        }
        // Checked first because ReadBigEndian would quietly return a shortened number at the
        // block's end.
        if (at + count > size) return CERT_INVALID_ENCODING;
        length = ReadBigEndian(data, at, count);
    }
    // Added in 64 bits, since a four-byte length can reach 0xFFFFFFFF and would wrap a 32-bit sum.
    if (at + std::int64_t{length} > size) return CERT_INVALID_ENCODING;
    header.tag = tag;
    header.length = length;
    cursor = at;
    return CERT_OK;
}

// A tag outside this list stops the walk wherever a header is read; UTF8String, 0x0C, is one, so a
// name using it is refused.
bool IsValidTag(std::uint32_t tag) {
    switch (tag) {
        case TAG_INTEGER:
        case TAG_BIT_STRING:
        case TAG_NULL:
        case TAG_OID:
        case TAG_PRINTABLE_STRING:
        case TAG_T61_STRING:
        case TAG_IA5_STRING:
        case TAG_UTC_TIME:
        case TAG_SEQUENCE:
        case TAG_SET:
            return true;
        default:
            return tag >= TAG_CONTEXT_FIRST && tag <= TAG_CONTEXT_LAST;
    }
}

// Bytes outside the block are not there: the value holds those inside, and the cursor stops
// at the block's end.
std::uint32_t ReadBigEndian(const DerBlock& data, std::int32_t& cursor, std::int32_t n) {
    std::uint32_t value = 0;
    const std::int64_t end = std::min(std::int64_t{cursor} + n, ReachableLength(data));
    if (cursor < 0) return 0;
    // Beyond four bytes the shift pushes the earliest ones out, leaving the low 32 bits.
    for (; cursor < end; ++cursor) value = (value << 8) | data.data[cursor];
    return value;
}

std::int32_t LookupOid(const unsigned char* bytes, std::uint32_t length) {
    const OidRow* row = FindOidRow(bytes, length);
    // No table row has code 0, so 0 always means unknown.
    return row != nullptr ? row->code : 0;
}
