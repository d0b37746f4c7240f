/*
 * Turns a settings document into CPersonalizeSettings. LoadSettingsFile reads the file and passes
 * its text and folder to SettingsFromText, where CDocument parses it and CReader walks the result
 * through one CSection per object. The reading works on a copy that replaces the caller's settings
 * after everything has been accepted, so a failure leaves them as they were. Problems travel as
 * exceptions and become the error text in SettingsFromText. The facts are written directly and may
 * have changed even when reading fails.
 */
#include "SettingsFile.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "CleansedJson.h"
#include "CleansingAllocator.h"
#include "FileReading.h"

// A byte of the settings document as the JSON parser reads it. The parser keeps the bytes of the
// token it reads in a std::vector of its input's character type, for its error messages; with a
// type of our own, that vector's allocator is ours as well, and wipes what it lets go.
enum class DocumentByte : unsigned char {};

// The parser asks the character traits of its input type how to convert a byte and what marks the
// end. The standard promises traits for its own character types, not for an enum.
template <>
struct std::char_traits<DocumentByte> {
    using char_type = DocumentByte;
    using int_type = int;
    static constexpr int_type eof() noexcept { return -1; }
    // Going through unsigned char gives 0 to 255, so a byte 0xFF becomes 255 and is not mistaken
    // for eof, which is -1.
    static constexpr int_type to_int_type(char_type c) noexcept {
        return static_cast<unsigned char>(c);
    }
    static constexpr char_type to_char_type(int_type i) noexcept {
        return static_cast<char_type>(i);
    }
    static constexpr bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
    static constexpr bool eq(char_type a, char_type b) noexcept { return a == b; }
};

// The standard allows this specialisation because DocumentByte is the program's own type. It has
// to stand before the first use of a vector of DocumentByte, as a template cannot be specialised
// once it has been instantiated.
template <>
class std::allocator<DocumentByte> {
public:
    using value_type = DocumentByte;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    allocator() = default;
    template <typename U>
    allocator(const allocator<U>&) noexcept {}  // NOLINT: converts like std::allocator

    // DocumentByte is one unsigned char wide, so the count n is the same for both types.
    DocumentByte* allocate(std::size_t n) {
        return reinterpret_cast<DocumentByte*>(bytes.allocate(n));
    }
    // The count must be the one given to allocate, as it also tells how many bytes there are to
    // release.
    void deallocate(DocumentByte* p, std::size_t n) noexcept {
        bytes.deallocate(reinterpret_cast<unsigned char*>(p), n);
    }
    // The allocator keeps nothing that differs between instances, so memory from one may be
    // released through another, and containers can hand over their buffers when moved.
    bool operator==(const allocator&) const noexcept { return true; }

private:
    [[no_unique_address]] CCleansingAllocator<unsigned char> bytes;
};

namespace {

// The document's characters as DocumentByte, read by value: the text itself is not touched
// through another type.
class CDocumentBytes {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = DocumentByte;
    using difference_type = std::ptrdiff_t;
    using pointer = const DocumentByte*;
    using reference = DocumentByte;

    explicit CDocumentBytes(const char* at) : position(at) {}
    DocumentByte operator*() const { return static_cast<DocumentByte>(*position); }
    CDocumentBytes& operator++() {
        ++position;
        return *this;
    }
    CDocumentBytes operator++(int) {
        CDocumentBytes before = *this;
        ++position;
        return before;
    }
    bool operator==(const CDocumentBytes& other) const { return position == other.position; }

private:
    const char* position;
};

// The parsed document holds the secrets written in the file; with the bytes above, the parser's
// own buffers are wiped as well.
using json = CleansedJson;

std::string_view View(const CleansedText& text) {
    return {text.data(), text.size()};
}

// The deepest shape CReader accepts has six levels: the document, tokens, a serial, its PIN page,
// the unblockPins list and an {"env": ...} object in it.
constexpr int MAX_NESTING = 8;

// Carries a finished message for the operator. It is also thrown from inside the parser's callback
// and passes through the parser to SettingsFromText.
class BadSetting : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every object's keys as the parser meets them, so that a key given twice is refused rather
// than silently won by its last value.
class CKeyLedger {
public:
    void Open(bool isObject) {
        std::string name;
        if (!frames.empty()) {
            // The name is worked out before push_back, which may move the frames and leave this
            // reference dangling. An object in a PIN list is named "identityPin.unblockPins[]",
            // without its index.
            const Frame& parent = frames.back();
            name = parent.isObject ? Joined(parent.name, parent.lastKey) : parent.name + "[]";
        }
        frames.push_back({isObject, std::move(name), {}, {}});
    }
    void Close() {
        if (!frames.empty()) frames.pop_back();
    }
    void Key(const std::string& key) {
        if (frames.empty()) return;
        Frame& frame = frames.back();
        // The second member of the result is false when the key was already in the set, which is
        // how a repeat shows.
        if (!frame.keys.insert(key).second) {
            throw BadSetting(Joined(frame.name, key) + " is given more than once");
        }
        // Kept so that an object or list opened next can be named after the key it belongs to.
        frame.lastKey = key;
    }

private:
    struct Frame {
        bool isObject;
        std::string name;
        std::set<std::string> keys;
        std::string lastKey;
    };
    static std::string Joined(const std::string& path, const std::string& key) {
        return path.empty() ? key : path + "." + key;
    }

    std::vector<Frame> frames;
};

// "line L, column C" of the character at a byte offset into the text, both counted from one.
std::string TextPosition(std::string_view text, std::size_t offset) {
    // An offset past the end is cut to the end, so a document that breaks off is reported at its
    // last position.
    const std::string_view before = text.substr(0, std::min(offset, text.size()));
    const auto line = std::count(before.begin(), before.end(), '\n') + 1;
    const std::size_t lineStart = before.rfind('\n');
    const std::size_t column =
        before.size() - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// What the parser found wrong, without the text it last read: that text may be a secret.
std::string ParseProblem(const json::parse_error& error, std::string_view text) {
    std::string what = error.what();
    const std::size_t lastRead = what.find("; last read:");
    // This cut comes before the search for the dash, since the text last read could hold " - "
    // itself. The words after the dash say what is wrong; the library's prefix and its own
    // position are dropped in favour of TextPosition.
    if (lastRead != std::string::npos) what.erase(lastRead);
    const std::size_t dash = what.find(" - ");
    what = dash == std::string::npos ? "not valid JSON" : what.substr(dash + 3);
    // The library counts the bytes it has read, the offending one included.
    const std::size_t offset = error.byte > 0 ? error.byte - 1 : 0;
    return "not a JSON document: " + TextPosition(text, offset) + ": " + what;
}

class CDocument {
public:
    // Parses the whole text at once and throws if it is not acceptable. The ledger is needed
    // during the parse alone, and the callback refers to it, so it lives in this scope.
    explicit CDocument(std::string_view text) {
        CKeyLedger keys;
        // The depth is checked as the parser meets each level, before anything deeper is built.
        const auto onEvent = [&keys](int depth, json::parse_event_t event, const json& parsed) {
            if (depth > MAX_NESTING) throw BadSetting("nested too deeply");
            switch (event) {
                case json::parse_event_t::object_start:
                // Lists get a frame too, so that the objects inside one each start with an empty
                // set of keys: two {"prompt": true} entries in a list do not clash.
                case json::parse_event_t::array_start:
                    keys.Open(event == json::parse_event_t::object_start);
                    break;
                case json::parse_event_t::object_end:
                case json::parse_event_t::array_end:
                    keys.Close();
                    break;
                case json::parse_event_t::key:
                    keys.Key(std::string(View(parsed.get_ref<const CleansedText&>())));
                    break;
                default:
                    break;
            }
            // True keeps the value just parsed; false would make the parser leave it out of the
            // document.
            return true;
        };
        root = json::parse(CDocumentBytes(text.data()), CDocumentBytes(text.data() + text.size()),
                           onEvent);
    }
    CDocument(const CDocument&) = delete;
    CDocument& operator=(const CDocument&) = delete;

    const json& Root() const { return root; }

private:
    json root;
};

// One object of the document, read key by key; a key nobody asked for is a mistake.
class CSection {
public:
    // The node is kept by reference, so the parsed document must outlive the section.
    CSection(const json& node, std::string sectionPath)
        : object(node), path(std::move(sectionPath)) {
        if (!object.is_object()) throw BadSetting(Name("") + " must be an object");
    }

    // Called before a section's values are read, so a misspelt key stops the run before a prompt
    // of that section is shown.
    void RequireKnown(std::initializer_list<const char*> keys) const {
        for (const auto& item : object.items()) {
            bool known = false;
            for (const char* key : keys) known = known || item.key() == key;
            if (!known) throw BadSetting("unknown setting " + Name(std::string(View(item.key()))));
        }
    }

    // Null means the key is absent, and the readers below then leave the value as it was. A JSON
    // null is something else: the node exists and fails their type checks.
    const json* Find(const char* key) const {
        const auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    }

    // Gives the path used in messages: "pin" in the section identityPin is "identityPin.pin", and
    // at the top level just the key. An empty key names the section itself.
    std::string Name(const std::string& key) const {
        if (key.empty()) return path.empty() ? "the document" : path;
        return path.empty() ? key : path + "." + key;
    }

    void Number(const char* key, SettingRange range, std::int64_t& value) const {
        const json* node = Find(key);
        if (node == nullptr) return;
        // A number written with a fraction or an exponent, such as 6.0, is not an integer to the
        // library and is refused.
        if (!node->is_number_integer()) throw BadSetting(Name(key) + " must be a whole number");
        const auto number = node->get<std::int64_t>();
        // An unsigned number above INT64_MAX wraps in the conversion above: 18446744073709551615
        // becomes -1. It is caught here, so that the range check does not depend on the wrapped
        // value.
        if (node->is_number_unsigned() && node->get<std::uint64_t>() > INT64_MAX) {
            throw BadSetting(OutOfRange(key, range));
        }
        if (number < range.lowest || number > range.highest) {
            throw BadSetting(OutOfRange(key, range));
        }
        value = number;
    }

    void Unsigned(const char* key, SettingRange range, std::uint32_t& value) const {
        // Starting from the present value lets an absent key pass it through unchanged. The cast
        // back loses nothing, since a number that was read lies within a range whose ends fit the
        // type.
        std::int64_t number = value;
        Number(key, range, number);
        value = static_cast<std::uint32_t>(number);
    }

    void Signed(const char* key, SettingRange range, std::int32_t& value) const {
        std::int64_t number = value;
        Number(key, range, number);
        value = static_cast<std::int32_t>(number);
    }

    // Takes true and false alone; 0, 1 and "true" are refused.
    void Switch(const char* key, bool& value) const {
        const json* node = Find(key);
        if (node == nullptr) return;
        if (!node->is_boolean()) throw BadSetting(Name(key) + " must be true or false");
        value = node->get<bool>();
    }

    void Text(const char* key, std::string& value) const {
        const json* node = Find(key);
        if (node == nullptr) return;
        if (!node->is_string()) throw BadSetting(Name(key) + " must be a text");
        value = View(node->get_ref<const CleansedText&>());
    }

private:
    std::string OutOfRange(const char* key, SettingRange range) const {
        return Name(key) + " must be from " + std::to_string(range.lowest) + " to " +
               std::to_string(range.highest);
    }

    const json& object;
    std::string path;
};

// Applies a parsed document to the settings, section by section. What the document leaves out
// keeps the value the settings came with. A null table means that the caller takes no per-token
// entries, and a document with tokens is then refused.
class CReader {
public:
    CReader(const std::string& folder, CSecretSource& source, SettingsFileFacts& fileFacts,
            TokenPinTable* tokenTable)
        : baseFolder(folder), secrets(source), facts(fileFacts), table(tokenTable) {}

    void Read(const json& root, CPersonalizeSettings& settings) {
        const CSection top(root, "");
        top.RequireKnown(
            {"format", "version", "identityKey", "utilityKey", "identityPin", "userPin", "tokens"});
        std::string format;
        top.Text("format", format);
        if (format != SETTINGS_FORMAT) {
            throw BadSetting(std::string("format must be \"") + SETTINGS_FORMAT + "\"");
        }
        const json* version = top.Find("version");
        // A missing version is refused too, as is one that is not a whole number. This and the
        // format check come before the sections, so a document of another kind does not cause a
        // prompt.
        if (version == nullptr || !version->is_number_integer() ||
            version->get<std::int64_t>() != SETTINGS_VERSION) {
            throw BadSetting("version must be " + std::to_string(SETTINGS_VERSION) +
                             "; this program reads no other");
        }
        // The sections are read in this order whatever their order in the document, so the prompts
        // come in a fixed sequence.
        if (const json* node = top.Find("identityKey")) ReadIdentityKey(*node, settings);
        if (const json* node = top.Find("utilityKey")) ReadUtilityKey(*node, settings);
        if (const json* node = top.Find("identityPin")) ReadIdentityPins(*node, settings);
        if (const json* node = top.Find("userPin")) ReadUserPins(*node, settings);
        // Last, so that each token's entry starts from every shared setting.
        if (const json* node = top.Find("tokens")) {
            if (table == nullptr) throw BadSetting("unknown setting tokens");
            ReadTokenTable(*node, settings, *table);
        }
    }

private:
    void ReadIdentityKey(const json& node, CPersonalizeSettings& settings) {
        const CSection section(node, "identityKey");
        section.RequireKnown({"file", "password"});
        KeyFile(section, settings.identityFileName);
        // The last argument is false for a password, which frees it from the length limit of the
        // PIN fields.
        Secret(section, "password", "Identity Key password", settings.identityFilePassword, false);
    }

    void ReadUtilityKey(const json& node, CPersonalizeSettings& settings) {
        const CSection section(node, "utilityKey");
        section.RequireKnown({"include", "file", "password"});
        // The switch does not stop the reading: with include false the file name and password are
        // still taken, and a prompt for the password is still shown.
        section.Switch("include", settings.includeUtilityKey);
        KeyFile(section, settings.utilityFileName);
        Secret(section, "password", "Utility Key password", settings.utilityFilePassword, false);
    }

    void ReadIdentityPins(const json& node, CPersonalizeSettings& settings) {
        const CSection section(node, "identityPin");
        section.RequireKnown({"pin", "soPin", "unblockCount", "unblockPins", "minLength",
                              "maxLength", "badPinLimit"});
        Secret(section, "pin", "Initial Identity Key PIN", settings.identityPin, true);
        Secret(section, "soPin", "Zentaro SO PIN (Identity PIN page)", settings.identitySoPin,
               true);
        // The count and the list are independent: a count of 2 with five PINs given is accepted,
        // and the five are stored.
        section.Signed("unblockCount", UNBLOCK_COUNT_RANGE, settings.identityUnblockCount);
        UnblockPins(section, "Identity Key Unblocking PIN ", settings.identityUnblockPins);
        // Each number is held to its own range; how minLength and maxLength relate is not compared
        // here.
        section.Unsigned("minLength", IDENTITY_PIN_LEN_RANGE, settings.identityMinPinLen);
        section.Unsigned("maxLength", IDENTITY_PIN_LEN_RANGE, settings.identityMaxPinLen);
        section.Unsigned("badPinLimit", BAD_PIN_LIMIT_RANGE, settings.identityBadPinLimit);
    }

    void ReadUserPins(const json& node, CPersonalizeSettings& settings) {
        const CSection section(node, "userPin");
        section.RequireKnown({"allowUnblocking", "pin", "soPin", "unblockCount", "unblockPins",
                              "minLength", "maxLength", "badPinLimit"});
        section.Switch("allowUnblocking", settings.allowUserUnblocking);
        Secret(section, "pin", "User (Utility Key) PIN", settings.userPin, true);
        Secret(section, "soPin", "Zentaro SO PIN (User PIN page)", settings.userSoPin, true);
        section.Signed("unblockCount", UNBLOCK_COUNT_RANGE, settings.userUnblockCount);
        UnblockPins(section, "User PIN Unblocking PIN ", settings.userUnblockPins);
        section.Unsigned("minLength", USER_PIN_LEN_RANGE, settings.userMinPinLen);
        section.Unsigned("maxLength", USER_PIN_LEN_RANGE, settings.userMaxPinLen);
        section.Unsigned("badPinLimit", BAD_PIN_LIMIT_RANGE, settings.userBadPinLimit);
    }

    void ReadTokenTable(const json& node, const CPersonalizeSettings& shared,
                        TokenPinTable& tokens) {
        const CSection section(node, "tokens");
        // Checked before the first entry is read, so a table that is too long does not cause
        // prompts for its tokens.
        if (node.size() > MAX_TABLE_TOKENS) {
            throw BadSetting("tokens names more than " + std::to_string(MAX_TABLE_TOKENS) +
                             " tokens");
        }
        // Set for an empty table as well, which tells {"tokens": {}} apart from a document without
        // the key.
        tokens.given = true;
        tokens.entries.clear();
        // The document keeps its keys in a std::map, so the entries come out sorted by serial, not
        // in the order written. The ledger has already refused a serial given twice.
        for (const auto& item : node.items()) {
            const std::string serial(View(item.key()));
            // A byte of 0x80 or more fails whether char is signed or not: it is either negative,
            // and so below the blank, or above 0x7F.
            const bool printable = std::all_of(serial.begin(), serial.end(),
                                               [](char c) { return c > ' ' && c < 0x7F; });
            if (serial.empty() || serial.size() > MAX_TABLE_SERIAL_CHARS || !printable) {
                throw BadSetting("tokens: a serial must be 1 to " +
                                 std::to_string(MAX_TABLE_SERIAL_CHARS) +
                                 " printable characters without blanks");
            }
            const CSection entry(item.value(), section.Name(serial));
            entry.RequireKnown({"identityPin", "userPin"});
            // An entry overrides a full copy of the shared settings: one that gives just
            // identityPin.pin keeps the shared user PIN, lengths, limits and key files.
            CPersonalizeSettings own = shared;
            // Added to the prompts so that the operator can tell which token a PIN is asked for.
            const std::string forToken = " for " + serial;
            if (const json* pins = entry.Find("identityPin")) {
                const CSection page(*pins, entry.Name("identityPin"));
                // An entry may give PINs but no counts, lengths or limits; those are the same for
                // the whole table.
                page.RequireKnown({"pin", "soPin", "unblockPins"});
                Secret(page, "pin", "Initial Identity Key PIN" + forToken, own.identityPin, true);
                Secret(page, "soPin", "Zentaro SO PIN (Identity PIN page)" + forToken,
                       own.identitySoPin, true);
                UnblockPins(page, "Identity Key Unblocking PIN ", own.identityUnblockPins,
                            forToken);
            }
            if (const json* pins = entry.Find("userPin")) {
                const CSection page(*pins, entry.Name("userPin"));
                page.RequireKnown({"pin", "soPin", "unblockPins"});
                Secret(page, "pin", "User (Utility Key) PIN" + forToken, own.userPin, true);
                Secret(page, "soPin", "Zentaro SO PIN (User PIN page)" + forToken, own.userSoPin,
                       true);
                UnblockPins(page, "User PIN Unblocking PIN ", own.userUnblockPins, forToken);
            }
            tokens.entries.push_back({serial, std::move(own)});
        }
    }

    // Makes a relative name absolute against the document's folder: "keys/a.p12" in a document
    // from /srv/tokens becomes "/srv/tokens/keys/a.p12". An empty name stays empty, as joining it
    // would yield the folder itself. Both steps also apply to a name the settings already held
    // when the section does not give one.
    void KeyFile(const CSection& section, std::string& fileName) {
        section.Text("file", fileName);
        if (fileName.find('\0') != std::string::npos) {
            throw BadSetting(section.Name("file") + " holds a zero byte");
        }
        if (!fileName.empty() && std::filesystem::path(fileName).is_relative()) {
            fileName = (std::filesystem::path(baseFolder) / fileName).string();
        }
    }

    void UnblockPins(const CSection& section, const std::string& label, UnblockPinTexts& pins,
                     const std::string& suffix = "") {
        const json* node = section.Find("unblockPins");
        if (node == nullptr) return;
        if (!node->is_array() || node->size() > pins.size()) {
            throw BadSetting(section.Name("unblockPins") + " must be a list of at most " +
                             std::to_string(pins.size()) + " PINs");
        }
        // A list shorter than the six rows replaces the first ones and leaves the rest as they
        // were.
        for (std::size_t i = 0; i < node->size(); ++i) {
            // Messages about the document count from 0 like its list, while the prompt counts from
            // 1 like the page: element 0 is "identityPin.unblockPins[0]" in an error and "Identity
            // Key Unblocking PIN 1" in a prompt.
            const std::string name = section.Name("unblockPins") + "[" + std::to_string(i) + "]";
            SecretValue((*node)[i], name, label + std::to_string(i + 1) + suffix, pins[i], true);
        }
    }

    void Secret(const CSection& section, const char* key, const std::string& what,
                CSecretText& value, bool isPin) {
        if (const json* node = section.Find(key)) {
            SecretValue(*node, section.Name(key), what, value, isPin);
        }
    }

    // A secret in the clear, {"env": "NAME"} or {"prompt": true}.
    void SecretValue(const json& node, const std::string& name, const std::string& what,
                     CSecretText& value, bool isPin) {
        CSecretText secret;
        if (node.is_string()) {
            secret = View(node.get_ref<const CleansedText&>());
            // Set for a text in the document itself, an empty one included; a variable or a prompt
            // leaves it alone.
            facts.holdsSecrets = true;
        } else if (node.is_object() && node.size() == 1 && node.contains("env") &&
                   node["env"].is_string()) {
            const std::string variable(View(node["env"].get_ref<const CleansedText&>()));
            std::optional<CSecretText> found = secrets.Variable(variable);
            if (!found)
                throw BadSetting(name + ": the environment variable " + variable + " is not set");
            secret = *found;
        } else if (node.is_object() && node.size() == 1 && node.contains("prompt") &&
                   node["prompt"].is_boolean() && node["prompt"].get<bool>()) {
            if (!secrets.Ask(what, secret)) throw BadSetting(name + ": cannot ask for " + what);
        } else {
            // {"prompt": false} ends here too, as does an object with a second key beside env or
            // prompt.
            throw BadSetting(name + " must be a text, {\"env\": \"NAME\"} or {\"prompt\": true}");
        }
        // The length is counted in bytes and applies to PINs: 20 pass, 21 do not.
        const bool tooLong = isPin && secret.Size() > PIN_FIELD_MAX_CHARS;
        const bool hasZero = secret.View().find('\0') != std::string_view::npos;
        // Stored before the two refusals below, which does no harm to the caller's settings: value
        // belongs to the working copy that SettingsFromText drops when an exception arrives.
        value = secret;
        if (tooLong) {
            throw BadSetting(name + " is longer than the " + std::to_string(PIN_FIELD_MAX_CHARS) +
                             " characters a PIN field holds");
        }
        if (hasZero) throw BadSetting(name + " holds a zero byte");
    }

    std::string baseFolder;
    CSecretSource& secrets;
    SettingsFileFacts& facts;
    TokenPinTable* table;
};

}  // namespace

bool SettingsFromText(std::string_view text, const std::string& baseFolder,
                      CPersonalizeSettings& settings, CSecretSource& secrets,
                      SettingsFileFacts& facts, std::string& error, TokenPinTable* table) {
    // The handlers run from the most derived type to the least: a parse_error is also a
    // json::exception, and both are std::exception, so in another order the message with the
    // position would not be reached.
    try {
        // LoadSettingsFile has already limited its text; this covers callers that bring a text
        // from elsewhere.
        if (text.size() > MAX_SETTINGS_FILE_SIZE) throw BadSetting("larger than a settings file");
        const CDocument document(text);
        // The copy starts from the caller's values, so settings the document does not mention are
        // kept.
        CPersonalizeSettings read = settings;
        TokenPinTable readTable;
        CReader(baseFolder, secrets, facts, table != nullptr ? &readTable : nullptr)
            .Read(document.Root(), read);
        // Reached when the whole document has been accepted, so settings and table change together
        // or not at all.
        settings = std::move(read);
        if (table != nullptr) *table = std::move(readTable);
        return true;
    } catch (const json::parse_error& e) {
        error = ParseProblem(e, text);
    } catch (const json::exception& e) {
        error = std::string("not a JSON document: ") + e.what();
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

bool LoadSettingsFile(const std::string& path, CPersonalizeSettings& settings,
                      CSecretSource& secrets, SettingsFileFacts& facts, std::string& error,
                      TokenPinTable* table) {
    std::string text;
    std::string problem;
    // The file is the operator's own choice, so a link to it is read as the file.
    switch (ReadWholeFile(path, MAX_SETTINGS_FILE_SIZE, text, problem, LinkRule::Follow)) {
        case ReadOutcome::Read:
            break;
        case ReadOutcome::Missing:
            error = "cannot open " + path + ": no such file";
            return false;
        case ReadOutcome::Refused:
            error = path + ": " + problem;
            return false;
        case ReadOutcome::Failed:
            error = problem;
            return false;
    }
    struct stat status {};
    // Describes the target when the path is a link, as stat follows links. Mode 0640 counts as
    // readable by others and 0600 does not; if stat fails, the answer is false.
    facts.readableByOthers =
        ::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
    // Made absolute so that key file names do not depend on the working directory later on. Links
    // are not resolved: names in a linked settings file are relative to the folder of the link.
    const std::string folder = std::filesystem::absolute(path).parent_path().string();
    const bool ok = SettingsFromText(text, folder, settings, secrets, facts, problem, table);
    // Wiped whether or not the reading succeeded, and after SettingsFromText has returned, since
    // its error position is worked out from this text. OPENSSL_cleanse is used because a plain
    // memset before release may be optimised away.
    OPENSSL_cleanse(text.data(), text.size());
    if (!ok) error = path + ": " + problem;
    return ok;
}
