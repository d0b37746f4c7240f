#include "VirtualToken.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "ObjectTemplate.h"
#include "TokenKind.h"

bool VirtualToken::StoresPinFilesAsSo() const {
    return model.find(TOKEN_MODEL_MARKER) != std::string::npos &&
           versionWord == TOKEN_POLICY_VERSION;
}

bool UpgradeSealing(VirtualToken& token, ByteView userKey) {
    auto publicKey = PinFilePublicKey(userKey);
    if (!publicKey) return false;
    for (auto file = token.pinFiles.begin(); file != token.pinFiles.end();) {
        if (file->second.seal == PinFileSeal::PinFileKey) {
            ++file;
            continue;
        }
        auto record = OpenPinFile(file->second, file->first, userKey);
        auto sealed = record
                          ? SealPinFile(*record, file->second.entryCount, file->first, *publicKey)
                          : std::nullopt;
        if (record) OPENSSL_cleanse(record->data(), record->size());
        // A file that no longer opens holds nothing anyone could read.
        if (!sealed && record) return false;
        if (!sealed) {
            file = token.pinFiles.erase(file);
            continue;
        }
        file->second = std::move(*sealed);
        ++file;
    }
    token.pinFileKey = std::move(*publicKey);
    token.soPin.wrappedKey.clear();
    return true;
}

void DropUserSecrets(VirtualToken& token) {
    std::erase_if(token.objects, IsPrivateObject);
    token.pinFiles.clear();
}
