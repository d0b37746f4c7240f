#include "TokenRecords.h"

#include <algorithm>
#include <cstring>

#include "SimConstants.h"

namespace {

constexpr std::string_view MANUFACTURER = "Zentaro";
constexpr CK_VERSION HARDWARE_VERSION = {2, 0};

template <std::size_t N>
std::span<CK_CHAR> Field(CK_CHAR (&field)[N]) {
    return std::span<CK_CHAR>(field, N);
}

// The standard's three flags of one PIN, the SO's being the user's shifted by four bits.
CK_FLAGS PinCountFlags(const PinRecord& record, std::uint32_t limit, unsigned shift) {
    if (record.failures == 0) return 0;
    if (record.failures >= limit) return CKF_USER_PIN_LOCKED << shift;
    const CK_FLAGS low = CKF_USER_PIN_COUNT_LOW << shift;
    return record.failures + 1 == limit ? low | (CKF_USER_PIN_FINAL_TRY << shift) : low;
}

}  // namespace

void CopyBlankPadded(std::span<CK_CHAR> field, std::string_view text) {
    std::fill(field.begin(), field.end(), static_cast<CK_CHAR>(' '));
    std::memcpy(field.data(), text.data(), std::min(field.size(), text.size()));
}

void FillSlotInfo(const VirtualToken& token, CK_SLOT_INFO& info) {
    info = CK_SLOT_INFO{};
    CopyBlankPadded(Field(info.slotDescription), token.description);
    CopyBlankPadded(Field(info.manufacturerID), MANUFACTURER);
    info.flags = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE;
    info.hardwareVersion = HARDWARE_VERSION;
    info.firmwareVersion = HARDWARE_VERSION;
}

void FillTokenInfo(const VirtualToken& token, CK_ULONG sessionCount, CK_ULONG rwSessionCount,
                   CK_TOKEN_INFO& info) {
    info = CK_TOKEN_INFO{};
    CopyBlankPadded(Field(info.label), token.label);
    CopyBlankPadded(Field(info.manufacturerID), MANUFACTURER);
    CopyBlankPadded(Field(info.model), token.model);
    CopyBlankPadded(Field(info.serialNumber), token.serial);
    info.flags = CKF_LOGIN_REQUIRED | (token.userPin ? CKF_USER_PIN_INITIALIZED : 0) |
                 (token.initialized ? CKF_TOKEN_INITIALIZED : 0) |
                 PinCountFlags(token.soPin, token.PinFailureLimit(), 4);
    if (token.userPin) info.flags |= PinCountFlags(*token.userPin, token.PinFailureLimit(), 0);
    info.ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info.ulSessionCount = sessionCount;
    info.ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info.ulRwSessionCount = rwSessionCount;
    info.ulMaxPinLen = token.maxPinLen;
    info.ulMinPinLen = token.minPinLen;
    info.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.hardwareVersion = HARDWARE_VERSION;
    info.firmwareVersion = {static_cast<CK_BYTE>(token.versionWord >> 8),
                            static_cast<CK_BYTE>(token.versionWord & 0xFF)};
    CopyBlankPadded(Field(info.utcTime), "");
}

void FillStatusRecord(const VirtualToken& token, ZtStatusRecord& record) {
    record = ZtStatusRecord{};
    record.bytes[ZT_STATUS_VERSION_OFFSET] = static_cast<CK_BYTE>(token.versionWord & 0xFF);
    record.bytes[ZT_STATUS_VERSION_OFFSET + 1] = static_cast<CK_BYTE>(token.versionWord >> 8);
    record.bytes[ZT_STATUS_TYPE_OFFSET] = token.typeByte;
}

void FillZtisRecord(const VirtualToken& token, ZtisRecord& record) {
    record = ZtisRecord{};
    CopyBlankPadded(std::span<CK_CHAR>(record.bytes + ZTIS_SERIAL_OFFSET, ZTIS_SERIAL_SIZE),
                    token.serial);
    record.bytes[ZTIS_MAX_PIN_LEN_OFFSET] = token.maxPinLen;
}

void FillSpifRecord(const VirtualToken& token, SpifRecord& record) {
    record = SpifRecord{};
    record.bytes[SPIF_BAD_PIN_LIMIT_OFFSET] = token.badPinLimit;
    record.bytes[SPIF_MIN_PIN_LEN_OFFSET] = token.minPinLen;
}

void FillUisRecord(const VirtualToken& token, UisRecord& record) {
    record = UisRecord{};
    CopyBlankPadded(std::span<CK_CHAR>(record.bytes + UIS_LABEL_OFFSET, UIS_LABEL_SIZE),
                    token.label);
}
