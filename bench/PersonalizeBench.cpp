// A full personalization of an identity token on the software token library, by phase, and a
// scan of twenty virtual slots. The engine and libztck201.so run as in the program; the key
// files are loaded once beforehand (their import is the pkcs12 benchmark).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "BenchPki.h"
#include "DefaultTokens.h"
#include "EngineSettings.h"
#include "MemoryReaderList.h"
#include "P12Credential.h"
#include "PinRecord.h"
#include "ResultTable.h"
#include "ScriptedPrompter.h"
#include "TempDir.h"
#include "TokenEngine.h"
#include "TokenLibrary.h"
#include "TokenStore.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr CK_SLOT_ID IDENTITY_SLOT = 1;  // the default set's identity token
constexpr CK_SLOT_ID SLOT_COUNT = 20;
constexpr const char* IDENTITY_PASSWORD = "identity password";
constexpr const char* UTILITY_PASSWORD = "utility password";

enum Phase { INIT_AND_PINS, PIN_FILES, KEY_OBJECTS, CLEANUP, PHASES };

// The default set topped up to twenty tokens, the library loaded and initialised, and both key
// files loaded, once for the whole run.
class CSoftwareTokenRig {
public:
    static CSoftwareTokenRig& Get() {
        static CSoftwareTokenRig rig;
        return rig;
    }

    bool Ready() const { return ready; }
    CTokenEngine& Engine() { return *engine; }
    const ZtFunctionTable& Table() const { return *library.Table(); }
    const CP12Credential& Identity() const { return identity; }
    const CP12Credential& Utility() const { return utility; }

private:
    CSoftwareTokenRig() : identity(prompter), utility(prompter) {
        setenv(CStatePaths::HOME_VARIABLE, home.Path().c_str(), 1);
        ready = AddTokens() && library.Load(ZTCK201_LIBRARY_PATH, {}) && LoadKeys();
        engine = std::make_unique<CTokenEngine>(library.Table(), prompter);
        ready = ready && engine->Initialize();
        SetPins();
    }
    ~CSoftwareTokenRig() { engine->Finalize(); }

    bool AddTokens() {
        CTokenStore store{CStatePaths(home.Path())};
        std::vector<CK_SLOT_ID> slots;
        if (store.ListSlots(slots) != StoreStatus::Ok) return false;
        for (auto slot = static_cast<CK_SLOT_ID>(slots.size() + 1); slot <= SLOT_COUNT; ++slot) {
            VirtualToken token = PlainVirtualToken(slot);
            if (store.Hold(slot) != LockOutcome::Acquired || !MakeFactoryFresh(token) ||
                !store.Save(token)) {
                return false;
            }
            store.Release(slot);
        }
        return true;
    }

    // A 2048-bit identity key under its CA, and a 2048-bit utility key issued by the same CA.
    bool LoadKeys() {
        const auto& certs = BenchPki::Get();
        const auto utilityKey = TestPki::IssueLeaf(certs.ca, "Bench Utility");
        const std::string identityPath = home.File("identity.p12");
        const std::string utilityPath = home.File("utility.p12");
        return TestPki::WriteP12(
                   identityPath,
                   {certs.leaf.key.get(), certs.leaf.cert.get(), {certs.ca.cert.get()}},
                   IDENTITY_PASSWORD, TestPki::P12Cipher::Aes256) &&
               TestPki::WriteP12(
                   utilityPath,
                   {utilityKey.key.get(), utilityKey.cert.get(), {certs.ca.cert.get()}},
                   UTILITY_PASSWORD, TestPki::P12Cipher::Aes256) &&
               identity.Load("Identity Key", identityPath.c_str(), IDENTITY_PASSWORD) &&
               utility.Load("Utility Key", utilityPath.c_str(), UTILITY_PASSWORD);
    }

    // The dialog's defaults for an identity token with user PIN unblocking allowed: both PIN
    // files with six unblocking PINs each.
    void SetPins() {
        engine->tokenLabel = "Virtual Identity Token";
        settings.HandTo(*engine, TOKEN_KIND_IDENTITY);
    }

    CTempDir home;
    CScriptedPrompter prompter;
    CTokenLibrary library;
    EngineSettings settings;
    std::unique_ptr<CTokenEngine> engine;
    CP12Credential identity;
    CP12Credential utility;
    bool ready = false;
};

// The steps of CTokenEngine::Personalize in its order, each timed into its phase.
bool PersonalizeByPhase(CSoftwareTokenRig& rig, const ZtFunctionTable& lib,
                        std::array<double, PHASES>& seconds) {
    CTokenEngine& engine = rig.Engine();
    std::string message;
    CK_SESSION_HANDLE session = CTokenEngine::NO_SESSION;
    auto mark = Clock::now();
    const auto into = [&](Phase phase) {
        const auto now = Clock::now();
        seconds[phase] += std::chrono::duration<double>(now - mark).count();
        mark = now;
    };
    seconds.fill(0);
    bool done = engine.InitTokenAndPins(message, IDENTITY_SLOT, session);
    into(INIT_AND_PINS);
    done = done && engine.WriteUserUnblockingPinFile(message, session, false);
    into(PIN_FILES);
    if (done) {
        lib.C_Logout(session);
        const std::string userPin(engine.userPin.View());
        done = lib.C_Login(session, CKU_USER, reinterpret_cast<const CK_CHAR*>(userPin.data()),
                           static_cast<CK_ULONG>(userPin.size())) == CKR_OK &&
               engine.CreateKeyObjects(message, session, rig.Identity(), true) &&
               engine.CreateKeyObjects(message, session, rig.Utility(), false);
    }
    into(KEY_OBJECTS);
    done = done && engine.WriteIdentityPinFile(message, session, false);
    into(PIN_FILES);
    lib.C_Logout(session);
    if (session != CTokenEngine::NO_SESSION) lib.C_CloseSession(session);
    lib.C_CloseAllSessions(IDENTITY_SLOT);
    into(CLEANUP);
    return done;
}

// The phases as counters of one benchmark, so every phase comes from the same runs.
void PersonalizeByPhases(benchmark::State& state) {
    auto& rig = CSoftwareTokenRig::Get();
    if (!rig.Ready()) state.SkipWithError("software token not ready");
    std::array<double, PHASES> total{};
    for (auto _ : state) {
        std::array<double, PHASES> seconds{};
        if (!PersonalizeByPhase(rig, rig.Table(), seconds)) {
            state.SkipWithError("personalization failed");
            break;
        }
        for (std::size_t phase = 0; phase < PHASES; ++phase) total[phase] += seconds[phase];
    }
    const char* const names[PHASES] = {"1 init token and PINs", "2 PIN files", "3 key objects",
                                       "4 cleanup"};
    for (std::size_t phase = 0; phase < PHASES; ++phase) {
        state.counters[std::string(CResultTable::PHASE_PREFIX) + names[phase]] =
            benchmark::Counter(total[phase], benchmark::Counter::kAvgIterations);
    }
}

void PersonalizeWhole(benchmark::State& state) {
    auto& rig = CSoftwareTokenRig::Get();
    if (!rig.Ready()) state.SkipWithError("software token not ready");
    for (auto _ : state) {
        if (!rig.Engine().Personalize(IDENTITY_SLOT, rig.Identity(), rig.Utility(), false)) {
            state.SkipWithError("personalization failed");
            break;
        }
    }
}

void ScanTwentySlots(benchmark::State& state) {
    auto& rig = CSoftwareTokenRig::Get();
    if (!rig.Ready()) state.SkipWithError("software token not ready");
    CMemoryReaderList readers;
    for (auto _ : state) {
        bool productionSeen = false;
        rig.Engine().ScanSlots(readers, &productionSeen);
    }
    // Every token but the production one is listed.
    if (readers.GetCount() != static_cast<int>(SLOT_COUNT) - 1) state.SkipWithError("not listed");
}

// The software token's own costs behind the phases: a PIN check (each login, and each PIN set,
// derives a key from the PIN) and a save of the personalized token's state (each change).
// The PIN check at a given cost: the default, and PBKDF2 at its own current guidance, the
// candidate it was chosen over.
void SoftwareTokenPinCheck(benchmark::State& state, PinCost cost) {
    const std::string pin = "Toolpin4";
    const ByteView pinBytes(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size());
    const auto tokenKey = NewTokenKey();
    const auto record = tokenKey ? MakePinRecord(pinBytes, *tokenKey, cost) : std::nullopt;
    if (!record) state.SkipWithError("no PIN record");
    for (auto _ : state) {
        SecureBytes unlocked;
        if (UnlockPinRecord(*record, pinBytes, unlocked) != CKR_OK) {
            state.SkipWithError("PIN not accepted");
            break;
        }
    }
}

void SoftwareTokenStateSave(benchmark::State& state) {
    auto& rig = CSoftwareTokenRig::Get();
    if (!rig.Ready() ||
        !rig.Engine().Personalize(IDENTITY_SLOT, rig.Identity(), rig.Utility(), false)) {
        state.SkipWithError("no personalized token");
    }
    CTokenStore store{CStatePaths::FromEnvironment()};
    const VirtualToken* token = nullptr;
    if (store.Hold(IDENTITY_SLOT) != LockOutcome::Acquired ||
        store.Load(IDENTITY_SLOT, token) != StoreStatus::Ok) {
        state.SkipWithError("token not held");
    }
    const VirtualToken personalized = token != nullptr ? *token : VirtualToken{};
    for (auto _ : state) {
        if (!store.Save(personalized)) {
            state.SkipWithError("not saved");
            break;
        }
    }
    store.Release(IDENTITY_SLOT);
}

BENCHMARK(PersonalizeWhole)
    ->Name("personalize/identity-token/total")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PersonalizeByPhases)
    ->Name("personalize/identity-token/by-phase")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SoftwareTokenPinCheck, argon2id, DEFAULT_PIN_COST)
    ->Name("software-token/one-pin-check/argon2id-19MiB-2-passes")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SoftwareTokenPinCheck, pbkdf2, PinCost{PinKdf::Pbkdf2Sha512, 210000, 0})
    ->Name("software-token/one-pin-check/pbkdf2-sha512-210000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SoftwareTokenStateSave)
    ->Name("software-token/one-state-save")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ScanTwentySlots)->Name("scan/20-virtual-slots")->Unit(benchmark::kMillisecond);

}  // namespace
