#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "FunctionTable.h"

// One virtual token of the fake; the fake fills the records the program reads from these values.
struct FakeToken {
    CK_SLOT_ID slotId = 1;
    std::string description = "Fake Reader";
    std::string model = "R88i";
    CK_BYTE typeByte = 0x50;
    std::uint16_t versionWord = 0x0200;
    std::string serial = "FAKE0001";
    std::string label = "Fake Token";
    CK_BYTE maxPinLen = 16;
    CK_BYTE minPinLen = 4;
    CK_BYTE badPinLimit = 5;
};

struct RecordedAttribute {
    CK_ATTRIBUTE_TYPE type;
    std::vector<CK_BYTE> value;
    bool operator==(const RecordedAttribute&) const = default;
};

struct RecordedCall {
    std::string name;
    std::vector<CK_ULONG> args;  // the numeric arguments, in parameter order
    std::vector<CK_BYTE> data;   // byte input: PIN, label, digest input, PIN-file record
    std::vector<RecordedAttribute> attributes;
    bool secret = false;  // data holds a PIN and is never printed

    std::string DataText() const { return std::string(data.begin(), data.end()); }
};

std::ostream& operator<<(std::ostream& out, const RecordedCall& call);

// A token library that records every call with its arguments and answers from a script: each
// call's result can be set for one occurrence or for all. Unscripted calls behave like a simple,
// obliging token. One fake is current at a time; its table's functions route to it.
class CFakeTokenLibrary {
public:
    CFakeTokenLibrary();
    ~CFakeTokenLibrary();
    CFakeTokenLibrary(const CFakeTokenLibrary&) = delete;
    CFakeTokenLibrary& operator=(const CFakeTokenLibrary&) = delete;

    const ZtFunctionTable* Table() const { return &table; }
    void AddToken(const FakeToken& token) { tokens[token.slotId] = token; }
    FakeToken& Token(CK_SLOT_ID slotId) { return tokens.at(slotId); }
    void RemoveToken(CK_SLOT_ID slotId) { tokens.erase(slotId); }

    // occurrence counts from 1: the n-th call of that name answers rv.
    void SetResult(const std::string& call, CK_RV rv, int occurrence) {
        scriptedOnce[call][occurrence] = rv;
    }
    void SetResultAlways(const std::string& call, CK_RV rv) { scriptedAlways[call] = rv; }

    std::vector<std::string> CallNames() const;
    std::vector<RecordedCall> CallsNamed(const std::string& name) const;
    int CountOf(const std::string& name) const;
    void ClearCalls() {
        calls.clear();
        occurrences.clear();
    }
    void ClearScript() {
        scriptedOnce.clear();
        scriptedAlways.clear();
    }
    const std::set<CK_SESSION_HANDLE>& OpenSessions() const { return openSessions; }
    // The digest the fake gives for data: SHA-1, as a real token does.
    static std::vector<CK_BYTE> Sha1(const std::vector<CK_BYTE>& data);

    std::vector<RecordedCall> calls;
    // Login state per session, as the last successful C_Login / C_Logout left it; -1 for none.
    std::map<CK_SESSION_HANDLE, long> loginType;

    // Implementation of the table's entries; public so the routing functions can reach them.
    static CFakeTokenLibrary* current;
    bool Scripted(const std::string& name, CK_RV& rv);
    RecordedCall& Record(const std::string& name, std::vector<CK_ULONG> args);
    const FakeToken* TokenOfSession(CK_SESSION_HANDLE session) const;

    std::map<CK_SLOT_ID, FakeToken> tokens;
    // A faulty library's answer when asked how many slots hold a token.
    std::optional<CK_ULONG> reportedSlotCount;
    std::map<CK_SESSION_HANDLE, CK_SLOT_ID> sessionSlot;
    std::set<CK_SESSION_HANDLE> openSessions;
    std::map<CK_SESSION_HANDLE, std::vector<CK_BYTE>> digests;  // open digest operations
    CK_SESSION_HANDLE nextSession = 1;
    CK_OBJECT_HANDLE nextObject = 1;

private:
    ZtFunctionTable table;
    std::map<std::string, int> occurrences;
    std::map<std::string, std::map<int, CK_RV>> scriptedOnce;
    std::map<std::string, CK_RV> scriptedAlways;
};
