/*
 * Converts bytes to hexadecimal text and back through OpenSSL, with empty input giving empty
 * output both ways.
 */
#include "HexText.h"

#include <openssl/crypto.h>

std::string HexText(ByteView bytes) {
    if (bytes.empty()) return {};
    std::string text(bytes.size() * 2 + 1, '\0');
    std::size_t written = 0;
    if (OPENSSL_buf2hexstr_ex(text.data(), text.size(), &written, bytes.data(), bytes.size(),
                              '\0') != 1) {
        return {};
    }
    text.resize(written > 0 ? written - 1 : 0);  // the count includes the terminator
    return text;
}

std::optional<Bytes> BytesFromHex(std::string_view text) {
    if (text.empty()) return Bytes{};
    if (text.size() % 2 != 0) return std::nullopt;
    // OpenSSL reads up to a terminator, which a string_view need not have.
    const std::string terminated(text);
    Bytes bytes(text.size() / 2);
    std::size_t length = 0;
    // A NUL inside text ends the reading early: of four characters with a NUL in third place one
    // byte comes back, not two, and the text is refused.
    if (OPENSSL_hexstr2buf_ex(bytes.data(), bytes.size(), &length, terminated.c_str(), '\0') != 1 ||
        length != bytes.size()) {
        return std::nullopt;
    }
    return bytes;
}
