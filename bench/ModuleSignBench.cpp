// One RSA-2048 signature (SHA-256, PKCS #1 v1.5) through the standard module's function list,
// from C_SignInit on, against the same signature by OpenSSL on the key in memory. The module
// opens the key's sealed components and builds the key at each C_SignInit, as an application
// that signs once per operation makes it do.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <array>
#include <string>

#include "ModuleBenchToken.h"
#include "OpenSslPtr.h"

namespace {

// The text has 58 characters, so the last six of the 64 bytes are zero. Both sides sign all 64.
const std::array<unsigned char, 64> DATA = {
    "a document of sixty-four bytes that the benchmark signs..."};

// The module loaded, initialised, and logged in on one session, once for the whole run.
class CModuleRig {
public:
    static CModuleRig& Get() {
        static CModuleRig rig;
        return rig;
    }

    // The constructor sets key last, so a valid handle means that loading, login and the search
    // all succeeded.
    bool Ready() const { return key != CK_INVALID_HANDLE; }
    CK_FUNCTION_LIST_PTR List() const { return p11; }
    CK_SESSION_HANDLE Session() const { return session; }
    CK_OBJECT_HANDLE Key() const { return key; }

private:
    CModuleRig() {
        // Has to come before the module is initialised, because making the token also points the
        // environment at its state folder.
        const ModuleBenchToken& token = GetModuleBenchToken();
        // RTLD_NOW binds all the module's symbols here, so no lazy binding falls into a timed
        // signature.
        handle = ::dlopen(ZTCK201_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        auto* getList =
            handle ? reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"))
                   : nullptr;
        // The order matters: getList fills p11, which the calls after it use. A session without
        // CKF_RW_SESSION is read-only, which is enough for signing.
        if (!token.ready || getList == nullptr || getList(&p11) != CKR_OK ||
            p11->C_Initialize(nullptr) != CKR_OK ||
            p11->C_OpenSession(token.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) !=
                CKR_OK) {
            return;
        }
        // C_Login takes a pointer to non-const characters, so it gets a copy of the PIN.
        std::string pin = token.userPin;
        if (p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()),
                         pin.size()) != CKR_OK) {
            return;
        }
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE pattern{CKA_CLASS, &keyClass, sizeof keyClass};
        CK_ULONG found = 0;
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        if (p11->C_FindObjectsInit(session, &pattern, 1) == CKR_OK &&
            p11->C_FindObjects(session, &object, 1, &found) == CKR_OK && found == 1) {
            key = object;
        }
        // Ends the search whatever it found; a session allows one active search at a time.
        p11->C_FindObjectsFinal(session);
    }
    // C_Finalize also ends the session and the login, so neither is closed separately. The list is
    // null when the module did not load.
    ~CModuleRig() {
        if (p11 != nullptr) p11->C_Finalize(nullptr);
    }

    void* handle = nullptr;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
};

void SignThroughModule(benchmark::State& state) {
    CModuleRig& rig = CModuleRig::Get();
    if (!rig.Ready()) {
        state.SkipWithError("the module's token could not be made");
        return;
    }
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    std::array<CK_BYTE, 256> signature{};
    // C_Sign wants non-const input; copying once here keeps the copy out of the timing.
    std::array<CK_BYTE, 64> data{};
    std::copy(DATA.begin(), DATA.end(), data.begin());
    for (auto _ : state) {
        // Goes in as the buffer size and comes back as the signature's length, so it is reset each
        // round. 2048 bits make 256 bytes.
        CK_ULONG length = signature.size();
        // C_Sign ends the operation that C_SignInit began, so every signature needs both calls.
        if (rig.List()->C_SignInit(rig.Session(), &mechanism, rig.Key()) != CKR_OK ||
            rig.List()->C_Sign(rig.Session(), data.data(), data.size(), signature.data(),
                               &length) != CKR_OK) {
            state.SkipWithError("the module did not sign");
            return;
        }
        benchmark::DoNotOptimize(signature);
    }
}

void SignInMemory(benchmark::State& state) {
    // Needs no check of ready: the rig takes this key from BenchPki whether or not the token could
    // be made.
    EVP_PKEY* key = GetModuleBenchToken().key;
    std::array<unsigned char, 256> signature{};
    for (auto _ : state) {
        // A new context per signature matches the module's C_SignInit per signature. For an RSA
        // key EVP_DigestSign pads with PKCS #1 v1.5 by default, the same scheme as
        // CKM_SHA256_RSA_PKCS.
        OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
        std::size_t length = signature.size();
        if (!context ||
            EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
            EVP_DigestSign(context.get(), signature.data(), &length, DATA.data(), DATA.size()) !=
                1) {
            state.SkipWithError("OpenSSL did not sign");
            return;
        }
        benchmark::DoNotOptimize(signature);
    }
}

}  // namespace

BENCHMARK(SignThroughModule)->Name("module-sign/rsa-2048/mintrova")->Unit(benchmark::kMicrosecond);
BENCHMARK(SignInMemory)->Name("module-sign/rsa-2048/openssl")->Unit(benchmark::kMicrosecond);
