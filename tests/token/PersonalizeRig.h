#pragma once

#include <array>
#include <string>
#include <vector>

#include "tests/support/FakeTokenLibrary.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/token/TestCredential.h"
#include "token/TokenEngine.h"

// One engine on a recording fake with one token, its PIN members handed the rig's texts the way
// the personalize command hands them the dialog's settings.
struct PersonalizeRig {
    static constexpr CK_SLOT_ID SLOT = 3;

    CFakeTokenLibrary fake;
    CScriptedPrompter prompter;
    CTokenEngine engine{fake.Table(), prompter};

    std::string soPin = "ZentaroSO";
    std::string userPin = "util-pin-7";
    std::string identityPin = "4711";
    std::array<std::string, 6> identityUnblockPins{"id-unblock-1", "",     "id-3",
                                                   "id-4",         "id-5", "id-unblock-six-20chr"};
    std::array<std::string, 6> userUnblockPins{"u1", "user-unblock-2", "u3", "u4", "u5", "u6"};

    PersonalizeRig() {
        FakeToken token;
        token.slotId = SLOT;
        fake.AddToken(token);
        engine.Initialize();
        fake.ClearCalls();
        engine.tokenLabel = "Pilot Token";
        engine.soPin = soPin.c_str();
        engine.userPin = userPin.c_str();
        engine.identityPin = identityPin.c_str();
        for (int i = 0; i < 6; ++i) {
            engine.identityUnblockPins[i] = identityUnblockPins[i].c_str();
            engine.userUnblockPins[i] = userUnblockPins[i].c_str();
        }
        engine.identityUnblockCount = 1;
        engine.identityBadPinLimit = 5;
        engine.identityMaxPinLen = 12;
        engine.identityMinPinLen = 4;
        engine.userUnblockCount = 2;
        engine.userBadPinLimit = 7;
        engine.userMaxPinLen = 20;
        engine.userMinPinLen = 6;
    }

    bool Run(const CTestCredential& identity, const CTestCredential& utility,
             bool useCkuSoForPinFiles = false) {
        return engine.Personalize(SLOT, identity.Get(), utility.Get(), useCkuSoForPinFiles);
    }

    // A read-write session on the fake for calling one step by itself.
    CK_SESSION_HANDLE OpenSession() {
        CK_SESSION_HANDLE session = 0;
        fake.Table()->C_OpenSession(SLOT, 6, nullptr, nullptr, &session);
        fake.ClearCalls();
        return session;
    }
};

inline std::vector<CK_BYTE> Bytes(const std::string& text) {
    return std::vector<CK_BYTE>(text.begin(), text.end());
}

// The token's digest input for a PIN: its bytes filled with spaces to 20.
inline std::vector<CK_BYTE> PaddedPin(const std::string& pin) {
    std::vector<CK_BYTE> bytes = Bytes(pin);
    bytes.resize(20, ' ');
    return bytes;
}

inline std::vector<CK_BYTE> PinDigest(const std::string& pin) {
    return CFakeTokenLibrary::Sha1(PaddedPin(pin));
}

inline std::vector<CK_BYTE> AttributeValue(const RecordedCall& call, CK_ATTRIBUTE_TYPE type) {
    for (const auto& attribute : call.attributes) {
        if (attribute.type == type) return attribute.value;
    }
    return {};
}
