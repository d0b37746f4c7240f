/*
 * Builds the starting set of virtual tokens and puts a token back into its factory state.
 * MakeDefaultTokens starts each row of DEFAULT_SET from PlainVirtualToken, lays the row's values
 * over it, then calls MakeFactoryFresh to give it the SO PIN; one failure there drops the whole
 * set. Nothing is saved here: the tokens go to the caller.
 */
#include "DefaultTokens.h"

#include "TokenKind.h"

#include <cstdio>
#include <cstring>

namespace {

// What a row sets over PlainVirtualToken; description and serial are absent, as they follow from
// the slot number alone.
struct DefaultToken {
    CK_SLOT_ID slotId;
    CK_BYTE typeByte;
    std::uint16_t versionWord;
    const char* model;
    const char* label;
    CK_BYTE minPinLen;
    CK_BYTE maxPinLen;
    CK_BYTE badPinLimit;
    bool keepsUserPinOnInit;
};

// Slot 3 keeps its user PIN on a new initialisation, so a second personalization meets an
// existing user PIN there.
constexpr DefaultToken DEFAULT_SET[] = {
    {1, 0x50, 0x0200, "R88i", "Virtual Identity Token", 4, 20, 5, false},
    {2, 0x58, 0x0200, "R88i", "Virtual Identity-Only Token", 4, 20, 5, false},
    {3, 0xA0, 0x0200, "R88u", "Virtual Unblocking Token", 4, 20, 5, true},
    {4, 0xA0, TOKEN_POLICY_VERSION, "R88u JZtccos", "Virtual Token-Policy Token", 6, 16, 3, false},
    {5, 0x54, 0x0200, "R88i", "Virtual Production Token", 4, 20, 5, false},
};

}  // namespace

bool MakeFactoryFresh(VirtualToken& token) {
    const ByteView pin(reinterpret_cast<const std::uint8_t*>(FACTORY_SO_PIN),
                       std::strlen(FACTORY_SO_PIN));
    auto soPin = MakePinRecord(pin, {}, token.NewPinCost());
    // Nothing in token has changed yet, so a failure leaves it as it was.
    if (!soPin) return false;
    token.soPin = std::move(*soPin);
    token.userPin.reset();
    token.initialized = false;
    token.objects.clear();
    token.pinFiles.clear();
    // Goes together with the user PIN: the file reader refuses a PIN-file key on a token that has
    // no user PIN.
    token.pinFileKey.clear();
    return true;
}

VirtualToken PlainVirtualToken(CK_SLOT_ID slotId) {
    VirtualToken token;
    token.slotId = slotId;
    token.description = "Zentaro Virtual Reader " + std::to_string(slotId);
    token.model = "R88i";
    token.typeByte = 0x50;
    token.versionWord = 0x0200;
    char serial[16];
    // The remainder keeps the number to six digits, so text and terminator take 9 of the 16 bytes:
    // slot 7 gives VT000007, slot 1234567 gives VT234567.
    std::snprintf(serial, sizeof(serial), "VT%06lu", static_cast<unsigned long>(slotId % 1000000));
    token.serial = serial;
    token.label = "Virtual Token " + std::to_string(slotId);
    return token;
}

std::optional<std::vector<VirtualToken>> MakeDefaultTokens(bool testPinCost) {
    std::vector<VirtualToken> tokens;
    for (const auto& entry : DEFAULT_SET) {
        VirtualToken token = PlainVirtualToken(entry.slotId);
        token.typeByte = entry.typeByte;
        token.versionWord = entry.versionWord;
        token.model = entry.model;
        token.label = entry.label;
        token.minPinLen = entry.minPinLen;
        token.maxPinLen = entry.maxPinLen;
        token.badPinLimit = entry.badPinLimit;
        token.keepsUserPinOnInit = entry.keepsUserPinOnInit;
        // Set before MakeFactoryFresh, which asks the token for its PIN cost.
        token.testPinCost = testPinCost;
        if (!MakeFactoryFresh(token)) return std::nullopt;
        tokens.push_back(std::move(token));
    }
    return tokens;
}
