// The library's and its slots' calls: what the module, a slot and a token are, and the
// mechanisms.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "ModuleCalls.h"
#include "ModuleGuard.h"

namespace {

constexpr std::string_view MANUFACTURER = "Zentaro";
constexpr std::string_view DESCRIPTION = "ztck201 software token";

template <std::size_t N>
void BlankPadded(unsigned char (&field)[N], std::string_view text) {
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

template <std::size_t N>
void CopyField(unsigned char (&field)[N], const std::array<std::uint8_t, N>& from) {
    std::memcpy(field, from.data(), N);
}

CK_VERSION Version(const ModuleVersion& version) {
    return {version.major, version.minor};
}

// The standard's way of answering a list into a caller's buffer.
template <typename T>
CK_RV AnswerList(const std::vector<T>& items, T* list, CK_ULONG* count) {
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    const CK_ULONG room = *count;
    *count = items.size();
    if (list == nullptr) return CKR_OK;
    if (room < items.size()) return CKR_BUFFER_TOO_SMALL;
    std::copy(items.begin(), items.end(), list);
    return CKR_OK;
}

const RsaMechanism* FindMechanism(CK_MECHANISM_TYPE type) {
    const auto mechanisms = RsaMechanisms();
    const auto found = std::find_if(mechanisms.begin(), mechanisms.end(),
                                    [type](const RsaMechanism& m) { return m.type == type; });
    return found == mechanisms.end() ? nullptr : &*found;
}

}  // namespace

namespace StandardCalls {

CK_RV GetInfo(CK_INFO_PTR info) {
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    return Guarded([&](CModuleCore&) {
        *info = CK_INFO{};
        info->cryptokiVersion = {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR};
        BlankPadded(info->manufacturerID, MANUFACTURER);
        BlankPadded(info->libraryDescription, DESCRIPTION);
        info->libraryVersion = {ZTCK201_VERSION_MAJOR, ZTCK201_VERSION_MINOR};
        return CKR_OK;
    });
}

CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
    return Guarded([&](CModuleCore& core) {
        if (count == nullptr) return CKR_ARGUMENTS_BAD;
        std::vector<ModuleUlong> found;
        if (const CK_RV rv = core.SlotList(found); rv != CKR_OK) return rv;
        return AnswerList<CK_SLOT_ID>(found, slots, count);
    });
}

CK_RV GetSlotInfo(CK_SLOT_ID slotId, CK_SLOT_INFO_PTR info) {
    return Guarded([&](CModuleCore& core) {
        if (info == nullptr) return CKR_ARGUMENTS_BAD;
        ModuleSlotInfo facts;
        if (const CK_RV rv = core.SlotInfo(slotId, facts); rv != CKR_OK) return rv;
        *info = CK_SLOT_INFO{};
        CopyField(info->slotDescription, facts.description);
        CopyField(info->manufacturerID, facts.manufacturer);
        info->flags = facts.flags;
        info->hardwareVersion = Version(facts.hardware);
        info->firmwareVersion = Version(facts.firmware);
        return CKR_OK;
    });
}

CK_RV GetTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO_PTR info) {
    return Guarded([&](CModuleCore& core) {
        if (info == nullptr) return CKR_ARGUMENTS_BAD;
        ModuleTokenInfo facts;
        if (const CK_RV rv = core.TokenInfo(slotId, facts); rv != CKR_OK) return rv;
        *info = CK_TOKEN_INFO{};
        CopyField(info->label, facts.label);
        CopyField(info->manufacturerID, facts.manufacturer);
        CopyField(info->model, facts.model);
        CopyField(info->serialNumber, facts.serial);
        info->flags = facts.flags;
        info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
        info->ulSessionCount = facts.sessionCount;
        info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
        info->ulRwSessionCount = facts.rwSessionCount;
        info->ulMaxPinLen = facts.maxPinLen;
        info->ulMinPinLen = facts.minPinLen;
        info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
        info->hardwareVersion = Version(facts.hardware);
        info->firmwareVersion = Version(facts.firmware);
        BlankPadded(info->utcTime, "");
        return CKR_OK;
    });
}

CK_RV GetMechanismList(CK_SLOT_ID slotId, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    return Guarded([&](CModuleCore& core) {
        ModuleSlotInfo facts;
        if (const CK_RV rv = core.SlotInfo(slotId, facts); rv != CKR_OK) return rv;
        std::vector<CK_MECHANISM_TYPE> types;
        for (const auto& mechanism : RsaMechanisms()) types.push_back(mechanism.type);
        return AnswerList(types, list, count);
    });
}

CK_RV GetMechanismInfo(CK_SLOT_ID slotId, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    return Guarded([&](CModuleCore& core) {
        if (info == nullptr) return CKR_ARGUMENTS_BAD;
        ModuleSlotInfo facts;
        if (const CK_RV rv = core.SlotInfo(slotId, facts); rv != CKR_OK) return rv;
        const RsaMechanism* mechanism = FindMechanism(type);
        if (mechanism == nullptr) return CKR_MECHANISM_INVALID;
        *info = CK_MECHANISM_INFO{RSA_MIN_BITS, RSA_MAX_BITS, mechanism->flags};
        return CKR_OK;
    });
}

}  // namespace StandardCalls
