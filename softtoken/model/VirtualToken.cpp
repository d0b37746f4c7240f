#include "VirtualToken.h"

#include "TokenKind.h"

bool VirtualToken::StoresPinFilesAsSo() const {
    return model.find(TOKEN_MODEL_MARKER) != std::string::npos &&
           versionWord == TOKEN_POLICY_VERSION;
}
