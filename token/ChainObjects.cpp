#include <algorithm>
#include <cstring>

#include "FormatText.h"
#include "KeyTemplates.h"
#include "P12Credential.h"
#include "TokenEngine.h"

namespace {

struct ChainWriteOrder {
    std::vector<int> order;  // every entry: the issuer walk first, then the rest by index
    int writeCount = 0;      // the walk's last self-signed entry and all after it are not written
};

bool SameText(const char* a, const char* b) {
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

int NextIssuer(const CP12Credential& credential, const std::vector<bool>& placed,
               const char* issuer) {
    for (int c = 0; c < static_cast<int>(placed.size()); ++c) {
        if (!placed[c] && SameText(credential.chainInfo[c].subjectText, issuer)) return c;
    }
    return -1;
}

ChainWriteOrder OrderChain(const CP12Credential& credential) {
    const int n = std::clamp<int>(credential.chainCount, 0, CP12Credential::CHAIN_CAPACITY);
    std::vector<bool> placed(n, false);
    ChainWriteOrder result;
    result.writeCount = n;

    const char* issuer = credential.certInfo.issuerText;
    while (static_cast<int>(result.order.size()) < n) {
        const int c = NextIssuer(credential, placed, issuer);
        if (c < 0) break;
        placed[c] = true;
        const CertInfo& info = credential.chainInfo[c];
        if (SameText(info.subjectText, info.issuerText)) {
            result.writeCount = static_cast<int>(result.order.size());
        }
        result.order.push_back(c);
        issuer = info.issuerText;
    }
    for (int c = 0; c < n; ++c) {
        if (!placed[c]) result.order.push_back(c);
    }
    return result;
}

}  // namespace

bool CTokenEngine::CreateChainObjects(std::string& message, CK_SESSION_HANDLE session,
                                      const CP12Credential& credential, bool isIdentity,
                                      std::string guidText) {
    const ChainWriteOrder chain = OrderChain(credential);
    const char* keyName = isIdentity ? "Identity" : "Utility";
    for (int k = 1; k <= chain.writeCount; ++k) {
        const int c = chain.order[k - 1];
        const std::string label = FormatText("Identrus %s Chain %d", keyName, k);
        const auto attributes = ChainCertificateTemplate(label, credential.chainInfo[c],
                                                         credential.chainCerts[c], guidText);
        if (!CreateObject(message, session, attributes, "Unable to create certificate object %s")) {
            return false;
        }
    }
    return true;
}
