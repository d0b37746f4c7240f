/*
 * Requires both the marker anywhere in the model text and an exact match of the version word.
 */
#include "platform/ztck201/VirtualToken.h"

#include "token/TokenKind.h"

namespace {
constexpr std::uint16_t TOKEN_POLICY_VERSION = 0x0300;
}

bool VirtualToken::StoresPinFilesAsSo() const {
    return model.find(TOKEN_MODEL_MARKER) != std::string::npos &&
           versionWord == TOKEN_POLICY_VERSION;
}
