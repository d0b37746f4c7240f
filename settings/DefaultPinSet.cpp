/*
 * Reads the default PINs out of name=value text built into the program. The names in PIN_NAMES are
 * looked up while compiling, so a build whose text lacks one stops there, and BuiltInDefaultPins
 * can look them up at run time without a failure path. A name used in BuiltInDefaultPins must
 * therefore be in PIN_NAMES too.
 */
#include "DefaultPinSet.h"

#include <string_view>

#include "DefaultPinsText.h"

namespace {

constexpr std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The value of name=value for name, or nothing when the file has no such line.
constexpr bool FindPin(std::string_view text, std::string_view name, std::string_view* value) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline: the rest of the text is then emptied, which ends the
        // loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto equals = line.find('=');
        if (Trim(line).starts_with('#') || equals == std::string_view::npos) continue;
        // Blanks around the name are ignored and the first matching line wins.
        if (Trim(line.substr(0, equals)) != name) continue;
        // The value is taken as it stands after the equals sign, blanks included: "userPin= 12"
        // gives " 12". An empty value still counts as given.
        if (value != nullptr) *value = line.substr(equals + 1);
        return true;
    }
    return false;
}

constexpr const char* PIN_NAMES[] = {
    "identityPin",
    "soPin",
    "identityUnblockPin1",
    "identityUnblockPin2",
    "identityUnblockPin3",
    "identityUnblockPin4",
    "identityUnblockPin5",
    "identityUnblockPin6",
    "userPin",
    "userUnblockPin1",
    "userUnblockPin2",
    "userUnblockPin3",
    "userUnblockPin4",
    "userUnblockPin5",
    "userUnblockPin6",
};

constexpr bool AllPinsGiven() {
    for (const char* name : PIN_NAMES) {
        if (!FindPin(DEFAULT_PINS_TEXT, name, nullptr)) return false;
    }
    return true;
}

static_assert(AllPinsGiven(), "the default PIN file lacks a PIN; see settings/DefaultPins.txt");

std::string_view Pin(const std::string& name) {
    std::string_view value;
    FindPin(DEFAULT_PINS_TEXT, name, &value);
    return value;
}

}  // namespace

DefaultPinSet BuiltInDefaultPins() {
    DefaultPinSet pins;
    pins.identityPin = Pin("identityPin");
    pins.soPin = Pin("soPin");
    pins.userPin = Pin("userPin");
    for (std::size_t i = 0; i < pins.identityUnblockPins.size(); ++i) {
        // The rows count from 0 and the names from 1, so row 0 takes identityUnblockPin1.
        pins.identityUnblockPins[i] = Pin("identityUnblockPin" + std::to_string(i + 1));
        pins.userUnblockPins[i] = Pin("userUnblockPin" + std::to_string(i + 1));
    }
    return pins;
}
