/*
 * Carries out the tool's changes to the token store: insert, remove, reset, and the planning or
 * clearing of faults. An insert builds a token from defaults and checked options and saves it only
 * into an empty slot, while the fault commands share one path that loads, changes a copy and
 * saves. Slots are held before their state is changed, and a hold lasts until the command returns.
 * A command answers 0 on success and otherwise the result of ToolError or UsageError.
 */
#include <algorithm>
#include <deque>
#include <functional>
#include <iostream>
#include <set>

#include "DefaultTokens.h"
#include "FaultCalls.h"
#include "FormatText.h"
#include "SlotHold.h"
#include "TokenReport.h"
#include "ToolCommands.h"

namespace {

using Problem = std::optional<std::string>;

// The change works on a copy, so when it reports a problem nothing is saved and the stored token
// stays as it was. The hold is taken before the load and lasts past the save, so the copy is never
// made from a state read before the slot was held.
int EditToken(CTokenStore& store, CK_SLOT_ID slotId,
              const std::function<Problem(VirtualToken&)>& change) {
    const CSlotHold held(store, slotId);
    if (!held.IsHeld()) return ToolError(store.LastError());
    const VirtualToken* token = nullptr;
    if (store.Load(slotId, token) != StoreStatus::Ok) return ToolError(store.LastError());
    VirtualToken changed = *token;
    if (auto problem = change(changed)) return ToolError(*problem);
    return store.Save(changed) ? 0 : ToolError(store.LastError());
}

// An absent option leaves the field at its default. max must fit the field's type, because the
// final cast would cut a larger value silently. With min 1 and max 0xFF, "0" gives "--min-pin must
// be a number from 1 to 255".
template <typename Number>
Problem SetNumber(const std::optional<std::string>& text, const char* option, std::uint64_t min,
                  std::uint64_t max, Number& field) {
    if (!text) return std::nullopt;
    const auto value = ParseNumber(*text, max);
    if (!value || *value < min) {
        return FormatText("%s must be a number from %llu to %llu", option,
                          static_cast<unsigned long long>(min),
                          static_cast<unsigned long long>(max));
    }
    field = static_cast<Number>(*value);
    return std::nullopt;
}

// Empty text passes the character test, so only min decides whether it is accepted: --label may be
// empty, --model may not. A serial of seven characters gives "--serial must be 8 printable
// characters".
Problem SetText(const std::optional<std::string>& text, const char* option, std::size_t min,
                std::size_t max, std::string& field) {
    if (!text) return std::nullopt;
    // Taking each character as unsigned char keeps bytes from 0x80 up from turning negative; they
    // fail the test, so one accepted byte is one character.
    const bool printable = std::all_of(text->begin(), text->end(),
                                       [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
    if (!printable || text->size() < min || text->size() > max) {
        return min == max
                   ? FormatText("%s must be %zu printable characters", option, min)
                   : FormatText("%s must be %zu to %zu printable characters", option, min, max);
    }
    field = *text;
    return std::nullopt;
}

// The first option that does not fit stops the insert.
Problem ApplyInsertOptions(const InsertOptions& options, VirtualToken& token) {
    Problem problem = SetNumber(options.typeByte, "--type", 0, 0xFF, token.typeByte);
    if (!problem)
        problem = SetNumber(options.versionWord, "--version-word", 0, 0xFFFF, token.versionWord);
    if (!problem) problem = SetText(options.model, "--model", 1, 16, token.model);
    if (!problem) problem = SetText(options.serial, "--serial", 8, 8, token.serial);
    if (!problem) problem = SetText(options.label, "--label", 0, 32, token.label);
    if (!problem) problem = SetText(options.description, "--description", 1, 64, token.description);
    if (!problem) problem = SetNumber(options.minPinLen, "--min-pin", 1, 0xFF, token.minPinLen);
    if (!problem) problem = SetNumber(options.maxPinLen, "--max-pin", 1, 0xFF, token.maxPinLen);
    if (!problem) problem = SetNumber(options.badPinLimit, "--bad-pin", 1, 0xFF, token.badPinLimit);
    // Compared after both fields are settled, so a single option is also measured against the
    // other's default: --min-pin 21 alone is refused if the default maximum is 20.
    if (!problem && token.minPinLen > token.maxPinLen)
        problem = "--min-pin must not exceed --max-pin";
    // Flags have no invalid value, so they are copied even after a problem; the caller then drops
    // the token anyway.
    token.keepsUserPinOnInit = options.keepsUserPinOnInit;
    token.testPinCost = options.testPinCost;
    return problem;
}

}  // namespace

int InsertToken(CTokenStore& store, CK_SLOT_ID slotId, const InsertOptions& options) {
    VirtualToken token = PlainVirtualToken(slotId);
    if (auto problem = ApplyInsertOptions(options, token)) return UsageError(*problem);
    const CSlotHold held(store, slotId);
    if (!held.IsHeld()) return ToolError(store.LastError());
    const VirtualToken* existing = nullptr;
    switch (store.Load(slotId, existing)) {
        case StoreStatus::Ok:
            return ToolError(
                FormatText("slot %lu already holds a token", static_cast<unsigned long>(slotId)));
        // A token that cannot be loaded does not count as an empty slot, so an insert never
        // overwrites it.
        case StoreStatus::Broken:
        case StoreStatus::Full:
            return ToolError(store.LastError());
        case StoreStatus::NoToken:
            break;
    }
    // Done only once the options are accepted and the slot is known to be empty, so a refused
    // insert stops before this step.
    if (!MakeFactoryFresh(token)) return ToolError("the crypto library failed");
    if (!store.Save(token)) return ToolError(store.LastError());
    std::cout << TokenListLine(token) << "\n";
    return 0;
}

int RemoveToken(CTokenStore& store, CK_SLOT_ID slotId) {
    const CSlotHold held(store, slotId);
    if (!held.IsHeld()) return ToolError(store.LastError());
    return store.Remove(slotId) ? 0 : ToolError(store.LastError());
}

// Every slot, old and new, is held first, so a reset never pulls a token from under a session;
// the new set replaces the old one in one step.
int ResetTokens(CTokenStore& store) {
    std::vector<CK_SLOT_ID> slots;
    if (store.ListSlots(slots) != StoreStatus::Ok) return ToolError(store.LastError());
    const auto defaults = MakeDefaultTokens();
    if (!defaults) return ToolError("the crypto library failed");
    // The set merges duplicates: stored slots 1, 2, 7 and default slots 1, 2, 3 give 1, 2, 3, 7.
    // Its ascending order makes every reset take the holds in the same order.
    std::set<CK_SLOT_ID> affected(slots.begin(), slots.end());
    for (const auto& token : *defaults) affected.insert(token.slotId);
    // A deque grows at its end without moving its elements, so the holds stay where they were
    // built. If one slot cannot be held, returning destroys those already taken, before anything
    // was replaced.
    std::deque<CSlotHold> held;
    for (const CK_SLOT_ID slotId : affected) {
        if (!held.emplace_back(store, slotId).IsHeld()) return ToolError(store.LastError());
    }
    if (!store.ReplaceAll(*defaults)) return ToolError(store.LastError());
    std::cout << "Back to the default set of " << defaults->size() << " tokens.\n";
    return 0;
}

int PlanFault(CTokenStore& store, CK_SLOT_ID slotId, const std::string& call,
              const std::string& code, bool once, std::uint32_t after) {
    const auto calls = FaultableCalls();
    if (std::find(calls.begin(), calls.end(), call) == calls.end()) {
        std::string names;
        for (const auto name : calls) names += (names.empty() ? "" : " ") + std::string(name);
        return UsageError("no fault can be planned on " + call + "; the calls are: " + names);
    }
    const auto value = ParseNumber(code, 0xFFFFFFFF);
    if (!value) return UsageError("CODE must be a 32-bit number, such as 0xA0 or 160");
    return EditToken(store, slotId, [&](VirtualToken& token) -> Problem {
        // Any earlier fault on the same call goes first, so a call has at most one planned fault
        // and the latest wins.
        std::erase_if(token.faults, [&](const Fault& fault) { return fault.call == call; });
        token.faults.push_back({call, static_cast<CK_RV>(*value), once, after});
        return std::nullopt;
    });
}

int ClearFaults(CTokenStore& store, CK_SLOT_ID slotId) {
    return EditToken(store, slotId, [](VirtualToken& token) -> Problem {
        token.faults.clear();
        return std::nullopt;
    });
}
