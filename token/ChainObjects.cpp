/*
 * Writes the chain certificates that came with a credential to the token as separate certificate
 * objects. The chain is sorted first, by following issuer names upward from the credential's own
 * certificate, and the sorted list is then written up to a cut-off. Certificates are linked by
 * comparing name texts; no signature is checked in this step.
 */
#include <algorithm>
#include <cstring>
#include <optional>

#include "FormatText.h"
#include "KeyTemplates.h"
#include "P12Credential.h"
#include "TokenEngine.h"

namespace {

struct ChainWriteOrder {
    std::vector<std::size_t> order;  // every entry: the issuer walk first, then the rest by index
    std::size_t writeCount =
        0;  // the walk's last self-signed entry and all after it are not written
};

bool SameText(const char* a, const char* b) {
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// Placed entries are passed over, so a certificate is used once and two that name each other as
// issuer cannot keep the walk going. Among equal subjects the lowest index wins.
std::optional<std::size_t> NextIssuer(const CP12Credential& credential,
                                      const std::vector<bool>& placed, const char* issuer) {
    for (std::size_t c = 0; c < placed.size(); ++c) {
        if (!placed[c] && SameText(credential.chainInfo[c].subjectText, issuer)) return c;
    }
    return std::nullopt;
}

ChainWriteOrder OrderChain(const CP12Credential& credential) {
    const auto n = static_cast<std::size_t>(
        std::clamp<int>(credential.chainCount, 0, CP12Credential::CHAIN_CAPACITY));
    std::vector<bool> placed(n, false);
    ChainWriteOrder result;
    result.writeCount = n;

    const char* issuer = credential.certInfo.issuerText;
    while (result.order.size() < n) {
        const std::optional<std::size_t> c = NextIssuer(credential, placed, issuer);
        if (!c) break;
        placed[*c] = true;
        const CertInfo& info = credential.chainInfo[*c];
        // With a root at index 0 and the credential's direct issuer at index 1, the order becomes
        // 1, 0 and writeCount ends as 1, so the root stays off the token. If the walk meets no
        // self-signed entry, writeCount stays n and the unreached entries are written too.
        if (SameText(info.subjectText, info.issuerText)) result.writeCount = result.order.size();
        result.order.push_back(*c);
        issuer = info.issuerText;
    }
    for (std::size_t c = 0; c < n; ++c) {
        if (!placed[c]) result.order.push_back(c);
    }
    return result;
}

}  // namespace

bool CTokenEngine::CreateChainObjects(std::string& message, CK_SESSION_HANDLE session,
                                      const CP12Credential& credential, bool isIdentity,
                                      const std::string& guidText) {
    const ChainWriteOrder chain = OrderChain(credential);
    const char* keyName = isIdentity ? "Identity" : "Utility";
    for (std::size_t k = 0; k < chain.writeCount; ++k) {
        const std::size_t c = chain.order[k];
        // Numbers follow the written order from 1, not the index in the credential.
        const std::string label =
            FormatText("Identrus %s Chain %d", keyName, static_cast<int>(k + 1));
        const auto attributes = ChainCertificateTemplate(label, credential.chainInfo[c],
                                                         credential.chainCerts[c], guidText);
        if (!CreateObject(message, session, attributes, "Unable to create certificate object %s")) {
            return false;
        }
    }
    return true;
}
