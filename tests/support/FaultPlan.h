#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FaultCalls.h"
#include "TokenStore.h"

// A software token's state as another user of it sees it: read, and its planned faults replaced.
// Taking the token fails the test when a session of the program under test still holds it.
class CFaultPlan {
public:
    CFaultPlan(std::filesystem::path stateHome, CK_SLOT_ID slotId)
        : home(std::move(stateHome)), slot(slotId) {}

    // The token; with faults given, saved again with exactly those faults planned.
    VirtualToken Read(const std::vector<Fault>* faults = nullptr) const {
        CTokenStore store{CStatePaths(home)};
        const VirtualToken* token = nullptr;
        EXPECT_EQ(store.Hold(slot), LockOutcome::Acquired) << "the token is still held";
        EXPECT_EQ(store.Load(slot, token), StoreStatus::Ok) << store.LastError();
        VirtualToken copy = token != nullptr ? *token : VirtualToken{};
        if (faults != nullptr) {
            copy.faults = *faults;
            EXPECT_TRUE(store.Save(copy)) << store.LastError();
        }
        store.Release(slot);
        return copy;
    }
    void Plan(const std::vector<Fault>& faults) const { Read(&faults); }

    // How often run makes each call: a fault that never fires counts them down.
    std::map<std::string, std::uint32_t> Count(const std::function<void()>& run) const {
        constexpr std::uint32_t UNCOUNTED = 1000000;
        std::vector<Fault> counters;
        for (const auto call : FaultableCalls()) {
            counters.push_back({std::string(call), CKR_DEVICE_ERROR, false, UNCOUNTED});
        }
        Plan(counters);
        run();
        std::map<std::string, std::uint32_t> counts;
        for (const auto& fault : Read().faults) {
            if (fault.after < UNCOUNTED) counts[fault.call] = UNCOUNTED - fault.after;
        }
        Plan({});
        return counts;
    }

private:
    std::filesystem::path home;
    CK_SLOT_ID slot;
};

// The personalization's messages a failing call can lead to, by the call's name.
inline const std::map<std::string, std::vector<std::string>>& PersonalizeFaultMessages() {
    static const std::map<std::string, std::vector<std::string>> messages = {
        {"C_OpenSession", {"Unable to open cryptoki session "}},
        {"C_CloseSession", {"Error closing cryptoki session "}},
        {"C_InitToken", {"Unable to initialize token "}},
        {"C_Login", {"Unable to login as SO ", "Unable to login as User "}},
        {"C_Logout",
         {"Unable to logout as SO ", "Unable to login as SO ", "Unable to login as User "}},
        {"C_InitPIN", {"Unable to set Utility PIN "}},
        {"C_DigestInit", {"Unable to initialize SHA-1 hash "}},
        {"C_DigestUpdate", {"Unable to create SHA-1 hash "}},
        {"C_Digest", {"Unable to create SHA-1 hash "}},
        {"C_DigestFinal", {"Unable to finalize SHA-1 hash "}},
        {"C_CreateObject",
         {"Unable to create private key object ", "Unable to create public key object ",
          "Unable to create certificate object "}},
        {"Z_UPId_SetPIN",
         {"Unable to create User Unblocking PIN file ",
          "Unable to create Identrus Identity PIN file "}},
    };
    return messages;
}

// Whether text is the message of call failing with codeText. A failed logout shows in the login
// after it, which reports its own code: the session's login still stands.
inline bool IsFaultMessage(const std::string& call, const std::string& text,
                           const std::string& codeText) {
    const auto& messages = PersonalizeFaultMessages();
    const auto found = messages.find(call);
    if (found == messages.end()) return false;
    for (const auto& prefix : found->second) {
        if (text == prefix + codeText) return true;
        if (call == "C_Logout" && text.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// A fault the personalization let pass: only the closing logout and session closes may, and the
// token must then be as complete as after a run without faults.
inline void ExpectToleratedFault(const std::string& call, const VirtualToken& token,
                                 const VirtualToken& complete) {
    EXPECT_TRUE(call == "C_Logout" || call == "C_CloseSession" || call == "C_CloseAllSessions")
        << call << " failed unnoticed";
    EXPECT_EQ(token.objects.size(), complete.objects.size());
    EXPECT_EQ(token.pinFiles.size(), complete.pinFiles.size());
}
