/*
 * Writes a labelled certificate and its private key from a token to a directory, as DER and
 * unencrypted PEM. ExportKey finds the pair, unlocks the user key with the PIN, decodes the
 * private key with it and writes both files. The pair is looked up twice, because the pointers
 * reach into the token that the store loaded and the unlocking comes in between.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <iostream>
#include <memory>

#include "AtomicFile.h"
#include "FormatText.h"
#include "ObjectTemplate.h"
#include "OpenSslPtr.h"
#include "PinEntry.h"
#include "RsaKey.h"
#include "ToolCommands.h"

namespace {

using Bio = OpenSslPtr<BIO, BIO_free>;

// The first object that matches both class and label wins. Objects lacking either attribute are
// passed over, and the pointer returned is good only as long as the token it points into.
const StoredObject* FindLabelled(const VirtualToken& token, CK_OBJECT_CLASS objectClass,
                                 const std::string& label) {
    for (const auto& object : token.objects) {
        const auto* classAttribute = object.Find(CKA_CLASS);
        const auto* labelAttribute = object.Find(CKA_LABEL);
        if (classAttribute == nullptr || labelAttribute == nullptr) continue;
        if (UlongValue(classAttribute->value) == objectClass &&
            std::string(labelAttribute->value.begin(), labelAttribute->value.end()) == label) {
            return &object;
        }
    }
    return nullptr;
}

// PKCS#8 PEM, unencrypted, as openssl reads it without asking for a password.
std::optional<std::string> PemText(EVP_PKEY* key) {
    // The secure-memory BIO keeps its buffer on OpenSSL's secure heap where one is set up. The
    // string returned is an ordinary copy, which the caller has to wipe.
    Bio memory(BIO_new(BIO_s_secmem()));
    if (!memory ||
        PEM_write_bio_PrivateKey(memory.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::nullopt;
    }
    char* data = nullptr;
    // The data belongs to the BIO and has no terminating zero, so it is copied by length before
    // the BIO is freed on return.
    const long size = BIO_get_mem_data(memory.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

bool WriteExported(const std::filesystem::path& file, std::string_view content,
                   std::string& problem) {
    // out/private-key.pem is first written as out/.private-key.pem.tmp; the same directory keeps
    // both names on one file system, as an atomic rename needs.
    const auto temporary = file.parent_path() / ("." + file.filename().string() + ".tmp");
    return WriteFileAtomically(file, temporary, content, problem);
}

// The certificate and private key labelled label, or why there are none.
std::optional<std::string> FindKeyPair(const VirtualToken& token, const std::string& label,
                                       const StoredObject*& certificate,
                                       const StoredObject*& privateKey) {
    // Both pointers are set even when a problem is returned, and either may then be null, so use
    // them only after an empty answer.
    certificate = FindLabelled(token, CKO_CERTIFICATE, label);
    privateKey = FindLabelled(token, CKO_PRIVATE_KEY, label);
    const std::string slot = "slot " + std::to_string(token.slotId);
    if (certificate == nullptr || certificate->Find(CKA_VALUE) == nullptr) {
        return slot + " has no certificate labelled \"" + label + "\"";
    }
    if (privateKey == nullptr) return slot + " has no private key labelled \"" + label + "\"";
    if (!token.userPin) return slot + " has no user PIN";
    return std::nullopt;
}

}  // namespace

int ExportKey(CTokenStore& store, CK_SLOT_ID slotId, const std::string& label,
              std::optional<std::string>& pin, const std::string& outDir) {
    const VirtualToken* token = nullptr;
    const StoredObject* certificate = nullptr;
    const StoredObject* privateKey = nullptr;
    if (store.Load(slotId, token) != StoreStatus::Ok) return ToolError(store.LastError());
    // Looking before the PIN is asked for means that a wrong label costs no PIN attempt.
    if (auto missing = FindKeyPair(*token, label, certificate, privateKey)) {
        return ToolError(*missing);
    }
    if (!pin) ReadPin("User PIN: ", pin.emplace());
    std::string problem;
    const auto userKey = UnlockWithPin(store, slotId, *pin, problem);
    if (!userKey) return ToolError(problem);
    // The PIN check may have saved the token, so its objects are looked up again.
    if (store.Load(slotId, token) != StoreStatus::Ok) return ToolError(store.LastError());
    if (auto missing = FindKeyPair(*token, label, certificate, privateKey)) {
        return ToolError(*missing);
    }

    const RsaKeyPtr key = RsaKeyFromObject(*privateKey, *userKey, problem);
    if (!key) return ToolError(problem);
    auto pem = PemText(key.get());
    if (!pem) return ToolError("the crypto library failed");

    const std::filesystem::path dir(outDir);
    const auto& der = certificate->Find(CKA_VALUE)->value;
    // The chain stops at the first failure and leaves its reason in problem, so the key is written
    // only after the directory and the certificate succeeded.
    const bool written =
        MakePrivateDirectory(dir, problem) &&
        WriteExported(dir / "certificate.der",
                      std::string_view(reinterpret_cast<const char*>(der.data()), der.size()),
                      problem) &&
        WriteExported(dir / "private-key.pem", *pem, problem);
    // Wiped before the result is looked at, so a failed write clears the PEM text too.
    OPENSSL_cleanse(pem->data(), pem->size());
    if (!written) return ToolError(problem);
    std::cout << "Wrote " << (dir / "certificate.der").string() << " and "
              << (dir / "private-key.pem").string() << "\n";
    return 0;
}
