#include "PinFile.h"

#include <string_view>

#include "SealedValue.h"
#include "TokenRecords.h"

namespace {

constexpr std::string_view FILE_CONTEXT = "ztck201 PIN file";

// One byte holds every which a PIN file can have; a larger one would share its byte with
// another, so it seals and opens nothing.
constexpr CK_ULONG MAX_WHICH = 0xFF;

// The sealed digests belong to one file and its header: neither can be swapped or edited.
Bytes SealContext(CK_ULONG which, ByteView header) {
    Bytes context(FILE_CONTEXT.begin(), FILE_CONTEXT.end());
    context.push_back(static_cast<std::uint8_t>(which));
    context.insert(context.end(), header.begin(), header.end());
    return context;
}

}  // namespace

bool IsWellFormed(const PinFile& file) {
    if (file.header.size() != PIN_FILE_HEADER_SIZE || file.entryCount < 1 ||
        file.entryCount > PIN_FILE_MAX_ENTRIES) {
        return false;
    }
    const std::size_t digests = PinFileSize(file.entryCount) - PIN_FILE_HEADER_SIZE;
    return file.digests.size() == digests + (file.sealed ? SEAL_OVERHEAD : 0);
}

std::optional<PinFile> SealPinFile(ByteView record, CK_ULONG entryCount, CK_ULONG which,
                                   ByteView tokenKey) {
    if (entryCount < 1 || entryCount > PIN_FILE_MAX_ENTRIES || which > MAX_WHICH ||
        record.size() != PinFileSize(entryCount)) {
        return std::nullopt;
    }
    PinFile file;
    file.header.assign(record.begin(), record.begin() + PIN_FILE_HEADER_SIZE);
    file.entryCount = entryCount;
    auto sealed =
        SealValue(tokenKey, record.subspan(PIN_FILE_HEADER_SIZE), SealContext(which, file.header));
    if (!sealed) return std::nullopt;
    file.digests = std::move(*sealed);
    return file;
}

std::optional<Bytes> OpenPinFile(const PinFile& file, CK_ULONG which, ByteView tokenKey) {
    if (!IsWellFormed(file) || which > MAX_WHICH) return std::nullopt;
    Bytes record = file.header;
    if (!file.sealed) {
        record.insert(record.end(), file.digests.begin(), file.digests.end());
        return record;
    }
    const auto digests = OpenSealedValue(tokenKey, file.digests, SealContext(which, file.header));
    if (!digests) return std::nullopt;
    record.insert(record.end(), digests->begin(), digests->end());
    return record;
}
