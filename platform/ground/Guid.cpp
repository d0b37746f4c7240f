/*
 * Fills a whole GUID from the kernel's random source, then overwrites the bits that state its
 * version and variant; the nil test compares all sixteen bytes with zeros.
 */
#include "Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::uint16_t VERSION_MASK = 0x0FFF;
constexpr std::uint16_t VERSION_RANDOM = 0x4000;
constexpr std::uint8_t VARIANT_MASK = 0x3F;
constexpr std::uint8_t VARIANT_STANDARD = 0x80;

bool FillRandom(unsigned char* bytes, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = getrandom(bytes + filled, size - filled, 0);
        if (got < 0) {
            // A signal can interrupt the wait before any byte arrives, so the same remainder is
            // asked for again.
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

bool Guid::IsNil() const {
    static const Guid nil{};
    return std::memcmp(this, &nil, sizeof(Guid)) == 0;
}

int CreateGuid(Guid& guid) {
    Guid fresh;
    if (!FillRandom(reinterpret_cast<unsigned char*>(&fresh), sizeof(fresh))) return -1;
    // The version takes the top four bits of data3: 0xABCD becomes 0x4BCD.
    fresh.data3 = static_cast<std::uint16_t>((fresh.data3 & VERSION_MASK) | VERSION_RANDOM);
    fresh.data4[0] = static_cast<std::uint8_t>((fresh.data4[0] & VARIANT_MASK) | VARIANT_STANDARD);
    guid = fresh;
    return 0;
}
