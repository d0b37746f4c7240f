/*
 * Turns a VirtualToken into the JSON text of its file and back. TokenToText adds the PIN records,
 * keys, objects and PIN files to what TokenSummary gives. TokenFromText parses, has
 * RequireWholeNumbers pass over the tree, then lets DescriptionFromJson and ContentFromJson fill a
 * new token, so the caller's token changes only when everything was accepted. The helpers report
 * damage by throwing, and TokenFromText turns what they throw into the error text. Each ToJson
 * function has a FromJson partner that must accept what it writes, so the two change together.
 */
#include "TokenJson.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "HexText.h"
#include "SealedValue.h"
#include "TokenRecords.h"

using nlohmann::json;

namespace {

// The reader accepts this number and no other.
constexpr int FILE_FORMAT = 1;

// Raised inside parsing only, for a value that has the right JSON type but not a sound content.
struct BadContent : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A whole number that fits T: a value that would wrap (-1 failures, type byte 340) is damage,
// not a token.
template <typename T>
T Whole(const json& object, const char* key) {
    const json& value = object.at(key);
    if (!value.is_number_integer()) throw BadContent(std::string("not a whole number in ") + key);
    // The library keeps the non-negative numbers it parses as unsigned and negative ones as
    // signed, so each is compared in its own type before the cast. For a CK_BYTE, 255 fits, 256 is
    // above the maximum and -1 fails the test against zero.
    const bool fits = value.is_number_unsigned()
                          ? value.get<std::uint64_t>() <= std::numeric_limits<T>::max()
                          : value.get<std::int64_t>() >= 0 &&
                                static_cast<std::uint64_t>(value.get<std::int64_t>()) <=
                                    std::numeric_limits<T>::max();
    if (!fits) throw BadContent(std::string("out of range: ") + key);
    return static_cast<T>(value.get<std::uint64_t>());
}

Bytes HexField(const json& object, const char* key) {
    // at throws when the key is missing. An empty string gives empty bytes, so a caller that needs
    // content checks the length itself.
    auto bytes = BytesFromHex(object.at(key).get<std::string>());
    if (!bytes) throw BadContent(std::string("bad hexadecimal in ") + key);
    return std::move(*bytes);
}

constexpr const char* ARGON2ID = "argon2id";
// A token file is a few kilobytes and five levels deep; anything far beyond is not one.
constexpr int MAX_NESTING = 8;

// Records of earlier versions have no "kdf" and count their PBKDF2 iterations.
json PinRecordToJson(const PinRecord& record) {
    json object = {{"salt", HexText(record.salt)},
                   {"verifier", HexText(record.verifier)},
                   {"failures", record.failures}};
    if (!record.wrappedKey.empty()) object["wrappedKey"] = HexText(record.wrappedKey);
    if (record.cost.kdf == PinKdf::Pbkdf2Sha512) {
        object["iterations"] = record.cost.passes;
    } else {
        object["kdf"] = ARGON2ID;
        object["passes"] = record.cost.passes;
        object["memoryKib"] = record.cost.memoryKib;
    }
    return object;
}

PinRecord PinRecordFromJson(const json& object) {
    PinRecord record;
    record.salt = HexField(object, "salt");
    if (!object.contains("kdf")) {
        record.cost = {PinKdf::Pbkdf2Sha512, Whole<std::uint32_t>(object, "iterations"), 0};
    } else if (object.at("kdf").get<std::string>() == ARGON2ID) {
        record.cost = {PinKdf::Argon2id, Whole<std::uint32_t>(object, "passes"),
                       Whole<std::uint32_t>(object, "memoryKib")};
    } else {
        // An unknown name is refused, not taken for PBKDF2: a key derived the wrong way would make
        // a right PIN look wrong.
        throw BadContent("unknown key derivation");
    }
    record.verifier = HexField(object, "verifier");
    if (object.contains("wrappedKey")) record.wrappedKey = HexField(object, "wrappedKey");
    if (object.contains("failures")) record.failures = Whole<std::uint32_t>(object, "failures");
    if (!IsWellFormed(record)) throw BadContent("malformed PIN record");
    return record;
}

// Files of earlier versions kept the whole record in the clear, or the digests under the token
// key ("sealed").
const char* SealedDigestsField(PinFileSeal seal) {
    // Writer and reader both ask here, so they agree on the name for a seal. Clear files do not
    // come this way, as they are written as one record.
    return seal == PinFileSeal::TokenKey ? "sealed" : "boxed";
}

json PinFileToJson(CK_ULONG which, const PinFile& file) {
    if (file.seal == PinFileSeal::Clear) {
        // A clear file is header and digests joined in one string, without a count, which the
        // reader works out from the length.
        Bytes record = file.header;
        record.insert(record.end(), file.digests.begin(), file.digests.end());
        return {{"which", which}, {"record", HexText(record)}};
    }
    return {{"which", which},
            {"header", HexText(file.header)},
            {"entries", file.entryCount},
            {SealedDigestsField(file.seal), HexText(file.digests)}};
}

PinFile PinFileFromJson(const json& object) {
    PinFile file;
    if (object.contains("record")) {
        const Bytes record = HexField(object, "record");
        // Checked before the split, as the header is cut off at a fixed length that a shorter
        // record would not have.
        if (record.size() < PinFileSize(1)) throw BadContent("malformed PIN file");
        file.header.assign(record.begin(), record.begin() + PIN_FILE_HEADER_SIZE);
        file.digests.assign(record.begin() + PIN_FILE_HEADER_SIZE, record.end());
        // What follows the header is digests back to back: three times PIN_FILE_DIGEST_SIZE bytes
        // make an entryCount of 3.
        file.entryCount = static_cast<CK_ULONG>(file.digests.size() / PIN_FILE_DIGEST_SIZE);
        file.seal = PinFileSeal::Clear;
    } else {
        file.header = HexField(object, "header");
        file.entryCount = Whole<CK_ULONG>(object, "entries");
        // The field name tells the seal. With neither name present TokenKey is assumed, and
        // HexField then throws for the missing field.
        file.seal = object.contains("boxed") ? PinFileSeal::PinFileKey : PinFileSeal::TokenKey;
        file.digests = HexField(object, SealedDigestsField(file.seal));
    }
    if (!IsWellFormed(file)) throw BadContent("malformed PIN file");
    return file;
}

json AttributeToJson(const StoredAttribute& attribute) {
    json object = {{"type", attribute.type}, {"size", attribute.size}};
    // The name of the field carries the sealed flag, so no separate flag can disagree with it.
    object[attribute.sealed ? "sealed" : "value"] = HexText(attribute.value);
    return object;
}

StoredAttribute AttributeFromJson(const json& object) {
    StoredAttribute attribute;
    attribute.type = Whole<CK_ATTRIBUTE_TYPE>(object, "type");
    attribute.size = Whole<CK_ULONG>(object, "size");
    attribute.sealed = object.contains("sealed");
    attribute.value = HexField(object, attribute.sealed ? "sealed" : "value");
    // size counts the bytes before sealing. For size 32 a clear value must have 32 bytes, written
    // as 64 digits, and a sealed one 32 plus SEAL_OVERHEAD.
    const std::size_t expected = attribute.sealed ? attribute.size + SEAL_OVERHEAD : attribute.size;
    if (attribute.value.size() != expected) throw BadContent("attribute size mismatch");
    return attribute;
}

json ObjectToJson(const StoredObject& object) {
    json attributes = json::array();
    for (const auto& attribute : object.attributes)
        attributes.push_back(AttributeToJson(attribute));
    return {{"handle", object.handle}, {"attributes", std::move(attributes)}};
}

StoredObject ObjectFromJson(const json& node) {
    StoredObject object;
    object.handle = Whole<CK_OBJECT_HANDLE>(node, "handle");
    for (const auto& attribute : node.at("attributes")) {
        object.attributes.push_back(AttributeFromJson(attribute));
    }
    return object;
}

void DescriptionFromJson(const json& root, VirtualToken& token) {
    // Tested first, so that a file of another format is reported as such and not for some field it
    // lacks.
    if (Whole<int>(root, "format") != FILE_FORMAT) throw BadContent("unknown file format");
    token.slotId = Whole<CK_SLOT_ID>(root, "slot");
    token.description = root.at("description").get<std::string>();
    token.model = root.at("model").get<std::string>();
    token.typeByte = Whole<CK_BYTE>(root, "typeByte");
    token.versionWord = Whole<std::uint16_t>(root, "versionWord");
    token.serial = root.at("serial").get<std::string>();
    token.label = root.at("label").get<std::string>();
    token.maxPinLen = Whole<CK_BYTE>(root, "maxPinLen");
    token.minPinLen = Whole<CK_BYTE>(root, "minPinLen");
    token.badPinLimit = Whole<CK_BYTE>(root, "badPinLimit");
    if (token.minPinLen > token.maxPinLen) throw BadContent("minPinLen above maxPinLen");
    token.keepsUserPinOnInit = root.at("keepsUserPinOnInit").get<bool>();
    token.initialized = root.at("initialized").get<bool>();
    // May be missing, since TokenSummary writes it only when true.
    token.testPinCost = root.contains("testPinCost") && root.at("testPinCost").get<bool>();
}

void ContentFromJson(const json& root, VirtualToken& token) {
    token.soPin = PinRecordFromJson(root.at("soPin"));
    if (!root.at("userPin").is_null()) {
        token.userPin = PinRecordFromJson(root.at("userPin"));
        // Without a wrapped key a right user PIN would have no key to unlock; the SO record is
        // allowed to have none.
        if (token.userPin->wrappedKey.empty()) throw BadContent("a user PIN that wraps no key");
    }
    if (root.contains("pinFileKey")) {
        token.pinFileKey = HexField(root, "pinFileKey");
        // Needs userPin to be read already: a PIN-file key is accepted only beside a user PIN.
        if (!IsPinFilePublicKey(token.pinFileKey) || !token.userPin) {
            throw BadContent("malformed PIN-file key");
        }
    }
    token.nextHandle = Whole<CK_OBJECT_HANDLE>(root, "nextHandle");
    for (const auto& object : root.at("objects")) token.objects.push_back(ObjectFromJson(object));
    for (const auto& file : root.at("pinFiles")) {
        const auto which = Whole<CK_ULONG>(file, "which");
        if (which != PIN_FILE_IDENTITY && which != PIN_FILE_USER_UNBLOCKING) {
            throw BadContent("unknown PIN file");
        }
        // emplace keeps the first entry and answers false for a second one with the same which.
        if (!token.pinFiles.emplace(which, PinFileFromJson(file)).second) {
            throw BadContent("a PIN file twice");
        }
    }
    for (const auto& fault : root.at("faults")) {
        token.faults.push_back(
            {fault.at("call").get<std::string>(), Whole<CK_RV>(fault, "code"),
             fault.at("once").get<bool>(),
             fault.contains("after") ? Whole<std::uint32_t>(fault, "after") : 0});
    }
}

}  // namespace

// Leaves out PIN records, keys, objects and PIN files, which TokenToText adds. The library makes
// an object of a list whose items are all pairs that start with a string; one item of another
// shape would turn the whole list into an array.
json TokenSummary(const VirtualToken& token) {
    json summary = {{"slot", token.slotId},
                    {"description", token.description},
                    {"model", token.model},
                    {"typeByte", token.typeByte},
                    {"versionWord", token.versionWord},
                    {"serial", token.serial},
                    {"label", token.label},
                    {"maxPinLen", token.maxPinLen},
                    {"minPinLen", token.minPinLen},
                    {"badPinLimit", token.badPinLimit},
                    {"keepsUserPinOnInit", token.keepsUserPinOnInit},
                    {"initialized", token.initialized},
                    {"faults", json::array()}};
    // Only where it is set, so files without it stay as they were.
    if (token.testPinCost) summary["testPinCost"] = true;
    for (const auto& fault : token.faults) {
        json entry = {{"call", fault.call}, {"code", fault.code}, {"once", fault.once}};
        // Only where it is used, so files without it stay as they were.
        if (fault.after > 0) entry["after"] = fault.after;
        summary["faults"].push_back(std::move(entry));
    }
    return summary;
}

std::string TokenToText(const VirtualToken& token) {
    json root = TokenSummary(token);
    root["format"] = FILE_FORMAT;
    root["soPin"] = PinRecordToJson(token.soPin);
    // Null is written out, as the reader insists on the key being there.
    root["userPin"] = token.userPin ? PinRecordToJson(*token.userPin) : json(nullptr);
    if (!token.pinFileKey.empty()) root["pinFileKey"] = HexText(token.pinFileKey);
    root["nextHandle"] = token.nextHandle;
    root["objects"] = json::array();
    for (const auto& object : token.objects) root["objects"].push_back(ObjectToJson(object));
    root["pinFiles"] = json::array();
    for (const auto& [which, file] : token.pinFiles) {
        root["pinFiles"].push_back(PinFileToJson(which, file));
    }
    // Keys come out sorted, so equal tokens give equal text. dump throws on a string that is not
    // UTF-8, which IsStorableText can find beforehand.
    return root.dump(1) + "\n";
}

// Every number in a token file is whole; converting a fraction or a huge float to an integer
// field is undefined behaviour, so such a file is refused before any field is read.
static void RequireWholeNumbers(const json& node) {
    // 1.0 and 1e3 count as floats too, and so does a whole number too large for 64 bits, which the
    // parser reads as a float.
    if (node.is_number_float()) throw BadContent("a number that is not a whole number");
    // Covers arrays and objects alike; the recursion stays shallow because the parsing has already
    // limited the nesting.
    if (node.is_structured()) {
        for (const auto& child : node) RequireWholeNumbers(child);
    }
}

// The JSON parser's words without its "[json.exception.type_error.302] " tag, which means nothing
// to the user who reads why a token is damaged.
static std::string ParserWords(const json::exception& e) {
    const std::string_view words = e.what();
    const auto tag = words.find("] ");
    // The 2 skips the bracket and the space, so what is left starts at the message itself; text
    // without a tag is kept whole.
    return std::string(tag == std::string_view::npos ? words : words.substr(tag + 2));
}

bool TokenFromText(std::string_view text, VirtualToken& token, std::string& error) {
    try {
        // Comes before the parser, so that an oversized text costs no parsing.
        if (text.size() > MAX_STATE_FILE_SIZE) throw BadContent("larger than a token's state");
        // The depth is checked as the parser meets each level, before anything deeper is built;
        // a key given twice would silently take its last value.
        std::vector<std::set<std::string>> keys;
        const json root =
            json::parse(text, [&keys](int depth, json::parse_event_t event, const json& parsed) {
                if (depth > MAX_NESTING) throw BadContent("nested too deeply");
                // One set of keys per open object, the innermost last: the same key may stand in
                // two objects, such as "type" in each attribute, but not twice in one. Arrays have
                // no keys and need no set.
                if (event == json::parse_event_t::object_start) keys.emplace_back();
                if (event == json::parse_event_t::object_end) keys.pop_back();
                if (event == json::parse_event_t::key &&
                    !keys.back().insert(parsed.get<std::string>()).second) {
                    throw BadContent("the key \"" + parsed.get<std::string>() + "\" twice");
                }
                // False would make the parser drop the value.
                return true;
            });
        RequireWholeNumbers(root);
        VirtualToken parsed;
        DescriptionFromJson(root, parsed);
        ContentFromJson(root, parsed);
        // The first touch of the caller's token; a throw from any step above leaves it as it was.
        token = std::move(parsed);
        return true;
    } catch (const json::parse_error& e) {
        error = "it is not JSON, or cut short (at byte " + std::to_string(e.byte) + ")";
    } catch (const json::out_of_range& e) {
        error = "a field is missing or out of range: " + ParserWords(e);
    } catch (const json::type_error& e) {
        error = "a field holds the wrong kind of value: " + ParserWords(e);
    } catch (const std::exception& e) {
        // BadContent ends here with its own words. This handler has to stay last, since the JSON
        // exceptions derive from std::exception too.
        error = e.what();
    }
    return false;
}

bool IsStorableText(std::string_view text) {
    try {
        // A trial run of the dump in TokenToText: it throws type_error for text that is not valid
        // UTF-8, and the result is thrown away.
        static_cast<void>(json(std::string(text)).dump());
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}
