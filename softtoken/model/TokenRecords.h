#pragma once

#include <span>
#include <string_view>

#include "VirtualToken.h"
#include "ZtRecords.h"

// The standard information structures and the maker's records, filled from a virtual token.

void FillSlotInfo(const VirtualToken& token, CK_SLOT_INFO& info);
void FillTokenInfo(const VirtualToken& token, CK_ULONG sessionCount, CK_ULONG rwSessionCount,
                   CK_TOKEN_INFO& info);

void FillStatusRecord(const VirtualToken& token, ZtStatusRecord& record);
void FillZtisRecord(const VirtualToken& token, ZtisRecord& record);
void FillSpifRecord(const VirtualToken& token, SpifRecord& record);
void FillUisRecord(const VirtualToken& token, UisRecord& record);

// Text in a fixed field, filled with blanks as the standard's text fields are, cut when longer.
void CopyBlankPadded(std::span<CK_CHAR> field, std::string_view text);

// The length of a PIN file record with entryCount digests (the PIN and its unblocking PINs).
inline constexpr std::size_t PinFileSize(CK_ULONG entryCount) {
    return PIN_FILE_HEADER_SIZE + PIN_FILE_DIGEST_SIZE * entryCount;
}
