#pragma once

#include <array>
#include <string>
#include <vector>

#include "EngineSettings.h"
#include "FakeTokenLibrary.h"
#include "FilledCredential.h"
#include "ScriptedPrompter.h"
#include "TokenEngine.h"

// One engine on a recording fake with one token, its PIN members handed the rig's texts the way
// the personalize command hands them the dialog's settings.
struct PersonalizeRig {
    static constexpr CK_SLOT_ID SLOT = 3;

    CFakeTokenLibrary fake;
    CScriptedPrompter prompter;
    CTokenEngine engine{fake.Table(), prompter};

    // The rig's own values, each distinct, so that a test can tell which one the engine used.
    EngineSettings settings = [] {
        EngineSettings s;
        s.userSoPin = "ZentaroSO";
        s.userPin = "util-pin-7";
        s.identityPin = "4711";
        s.identityUnblockPins =
            PinTexts({"id-unblock-1", "", "id-3", "id-4", "id-5", "id-unblock-six-20chr"});
        s.userUnblockPins =
            PinTexts({"user-u1", "user-unblock-2", "user-u3", "user-u4", "user-u5", "user-u6"});
        s.identityUnblockCount = 1;
        s.identityBadPinLimit = 5;
        s.identityMaxPinLen = 12;
        s.identityMinPinLen = 4;
        s.userUnblockCount = 2;
        s.userBadPinLimit = 7;
        s.userMaxPinLen = 20;
        s.userMinPinLen = 6;
        return s;
    }();

    PersonalizeRig() {
        FakeToken token;
        token.slotId = SLOT;
        fake.AddToken(token);
        engine.Initialize();
        fake.ClearCalls();
        engine.tokenLabel = "Pilot Token";
        settings.HandTo(engine, TOKEN_KIND_IDENTITY);
    }

    bool Run(const CFilledCredential& identity, const CFilledCredential& utility,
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

inline std::vector<CK_BYTE> Bytes(std::string_view text) {
    return std::vector<CK_BYTE>(text.begin(), text.end());
}

// The token's digest input for a PIN: its bytes filled with spaces to 20.
inline std::vector<CK_BYTE> PaddedPin(std::string_view pin) {
    std::vector<CK_BYTE> bytes = Bytes(pin);
    bytes.resize(20, ' ');
    return bytes;
}

inline std::vector<CK_BYTE> PinDigest(std::string_view pin) {
    return CFakeTokenLibrary::Sha1(PaddedPin(pin));
}

inline std::vector<CK_BYTE> AttributeValue(const RecordedCall& call, CK_ATTRIBUTE_TYPE type) {
    for (const auto& attribute : call.attributes) {
        if (attribute.type == type) return attribute.value;
    }
    return {};
}
