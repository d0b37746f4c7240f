// Failures of the software token during a full personalization of an identity token, planned
// with the library's own fault setting: every call position in turn, a process killed half way,
// and a damaged state file. The engine runs as the personalize command runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineSettings.h"
#include "FaultPlan.h"
#include "P12Credential.h"
#include "ScriptedPrompter.h"
#include "SimTestSupport.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TokenEngine.h"
#include "TokenLibrary.h"
#include "TokenStore.h"

namespace {

constexpr CK_SLOT_ID SLOT = 1;      // the default set's identity token
constexpr CK_RV FAULT_CODE = 0x30;  // CKR_DEVICE_ERROR, as a failing device answers
constexpr const char* PASSWORD = "pw";

class FaultMatrixTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv(CStatePaths::HOME_VARIABLE, home.Path().c_str(), 1);
        ASSERT_TRUE(WriteTestTokens(home.Path()));
        const auto ca = TestPki::MakeCa("Fault CA");
        for (const auto& [name, path] :
             {std::pair{"Fault Identity", identityPath}, std::pair{"Fault Utility", utilityPath}}) {
            const auto leaf = TestPki::IssueLeaf(ca, name);
            ASSERT_TRUE(TestPki::WriteP12(path, {leaf.key.get(), leaf.cert.get(), {ca.cert.get()}},
                                          PASSWORD, TestPki::P12Cipher::Aes256));
        }
    }
    void TearDown() override { Unload(); }

    void Load() {
        ASSERT_TRUE(library.Load(ZTCK201_LIBRARY_PATH, {}));
        engine = std::make_unique<CTokenEngine>(library.Table(), prompter);
        ASSERT_TRUE(engine->Initialize());
        engine->tokenLabel = "Virtual Identity Token";
        settings.HandTo(*engine, TOKEN_KIND_IDENTITY);
    }
    void Unload() {
        if (engine) engine->Finalize();
        engine.reset();
    }

    // One run of the personalize command's engine part; the messages it showed.
    bool Personalize() {
        prompter.Reset();
        CP12Credential identity(prompter);
        CP12Credential utility(prompter);
        return identity.Load("Identity Key", identityPath.c_str(), PASSWORD) &&
               utility.Load("Utility Key", utilityPath.c_str(), PASSWORD) &&
               engine->Personalize(SLOT, identity, utility, false);
    }

    VirtualToken ReadToken() { return CFaultPlan(home.Path(), SLOT).Read(); }
    void PlanFaults(const std::vector<Fault>& faults) {
        CFaultPlan(home.Path(), SLOT).Plan(faults);
    }

    CK_ULONG OpenSessions() {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(library.Table()->C_GetTokenInfo(SLOT, &info), CKR_OK);
        return info.ulSessionCount;
    }

    std::map<std::string, std::uint32_t> CountCalls() {
        return CFaultPlan(home.Path(), SLOT).Count([this] { EXPECT_TRUE(Personalize()); });
    }

    CTempDir home;
    const std::string identityPath = home.File("identity.p12");
    const std::string utilityPath = home.File("utility.p12");
    CTokenLibrary library;
    CScriptedPrompter prompter;
    EngineSettings settings;
    std::unique_ptr<CTokenEngine> engine;
};

// Every call position of a full personalization fails in turn. Each case ends with exactly one
// warning naming the failure, no session left open, the token free for the next program and its
// state readable; only the calls whose failure the engine lets pass (the closing logout and the
// session closes) may end in a complete personalization instead.
TEST_F(FaultMatrixTest, EachCallPositionFailsWithOneWarningAndNoSessionLeft) {
    Load();
    const auto counts = CountCalls();
    ASSERT_GE(counts.at("C_CreateObject"), 6u);  // key, public key and certificate, twice
    const VirtualToken complete = ReadToken();
    const std::string code = CTokenEngine::ReturnCodeText(FAULT_CODE);
    int cases = 0;
    int tolerated = 0;
    for (const auto& [call, count] : counts) {
        for (std::uint32_t position = 0; position < count; ++position) {
            const std::string where = call + " #" + std::to_string(position + 1);
            SCOPED_TRACE(where);
            PlanFaults({{call, FAULT_CODE, true, position}});
            const bool personalized = Personalize();
            ++cases;
            EXPECT_EQ(OpenSessions(), 0u) << where;
            const VirtualToken token = ReadToken();
            if (personalized) {
                ++tolerated;
                EXPECT_TRUE(prompter.boxes.empty()) << where;
                ExpectToleratedFault(call, token, complete);
                continue;
            }
            ASSERT_EQ(prompter.boxes.size(), 1u) << where;
            const auto& box = prompter.boxes[0];
            EXPECT_EQ(box.icon, MessageIcon::Warning) << where;
            const bool known = IsFaultMessage(call, box.text, code);
            EXPECT_TRUE(known) << where << ": " << box.text;
        }
    }
    EXPECT_GT(cases, 40);
    std::cout << "[ MATRIX   ] " << cases << " call positions over " << counts.size()
              << " calls: " << cases - tolerated << " ended in one warning, " << tolerated
              << " in a complete personalization\n";
    // After all that, the token still takes a full personalization.
    PlanFaults({});
    EXPECT_TRUE(Personalize());
}

// A child process personalizes the token over and over and is killed at a different moment each
// round; the next process finds a readable state, takes the token and personalizes it.
TEST_F(FaultMatrixTest, KillDuringPersonalizationLeavesAReadableStateAndAFreeToken) {
    for (const int delayMs : {15, 60, 110, 170, 230}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Load();
            for (;;) Personalize();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << delayMs;

        ReadToken();
        Load();
        EXPECT_TRUE(Personalize()) << "after a kill at " << delayMs << " ms";
        EXPECT_TRUE(prompter.boxes.empty()) << delayMs;
        Unload();
    }
}

// A damaged state file stops the personalization at its first call with the device error, and
// stays as it was for the operator to look at.
TEST_F(FaultMatrixTest, DamagedStateGivesDeviceErrorAndIsKept) {
    Load();
    ASSERT_TRUE(Personalize());
    const auto file = CStatePaths(home.Path()).TokenFile(SLOT);
    std::ofstream(file, std::ios::trunc) << "{ \"format\": 1, damaged";
    EXPECT_FALSE(Personalize());
    EXPECT_EQ(prompter.Texts(),
              (std::vector<std::string>{std::string("Unable to open cryptoki session ") +
                                        CTokenEngine::ReturnCodeText(FAULT_CODE)}));
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ \"format\": 1, damaged");
}

}  // namespace
