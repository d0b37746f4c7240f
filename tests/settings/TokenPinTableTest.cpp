// The settings file's table of tokens, each with its own PINs over the shared settings.

#include <gtest/gtest.h>

#include <map>

#include "ScriptedSecrets.h"
#include "SettingsDigest.h"
#include "SettingsFile.h"

namespace {

// The tokens text is spliced in raw as the value of the last key, so a case can pass an array or a
// key given twice as well as a proper table. The shared part has two unblocking PINs and an
// identity PIN without an SO PIN, which lets the first test tell an entry's own values from the
// shared ones.
std::string Document(const std::string& tokens) {
    return R"({"format": "mintrova-settings", "version": 1,
               "userPin": {"pin": "Shared1pin", "soPin": "SharedSo1", "unblockPins": ["Ub1", "Ub2"]},
               "identityPin": {"pin": "SharedId1"},
               "tokens": )" +
           tokens + "}";
}

// A null table stands for a reader that takes no tokens key at all. The facts are dropped here,
// since these tests judge only the settings, the table and the error.
bool Read(const std::string& text, CPersonalizeSettings& settings, TokenPinTable* table,
          CScriptedSecrets& answers, std::string& error) {
    SettingsFileFacts facts;
    return SettingsFromText(text, "/", settings, answers, facts, error, table);
}

TEST(TokenPinTableTest, EachEntryIsTheSharedSettingsWithItsOwnPins) {
    CScriptedSecrets answers;
    answers.variables["T2_SO"] = "EnvSoPin2";
    answers.answers = {"Asked1pin"};
    CPersonalizeSettings shared;
    TokenPinTable table;
    std::string error;
    // The entries are written as T2, T1, T3, so the order check below cannot pass by keeping the
    // order of the text.
    ASSERT_TRUE(Read(Document(R"({
        "T2": {"userPin": {"soPin": {"env": "T2_SO"}, "unblockPins": [{"prompt": true}]}},
        "T1": {"identityPin": {"pin": "Own1pin", "soPin": "OwnSo1"}},
        "T3": {}})"),
                     shared, &table, answers, error))
        << error;
    ASSERT_TRUE(table.given);
    ASSERT_EQ(table.entries.size(), 3u);
    EXPECT_EQ(table.entries[0].serial, "T1");  // in serial order
    const CPersonalizeSettings* t1 = table.Find("T1");
    const CPersonalizeSettings* t2 = table.Find("T2");
    const CPersonalizeSettings* t3 = table.Find("T3");
    ASSERT_TRUE(t1 && t2 && t3);
    EXPECT_EQ(table.Find("T4"), nullptr);
    EXPECT_EQ(t1->identityPin, "Own1pin");
    EXPECT_EQ(t1->identitySoPin, "OwnSo1");
    EXPECT_EQ(t1->userPin, "Shared1pin");
    EXPECT_EQ(t2->userSoPin, "EnvSoPin2");
    // T2 lists a single unblocking PIN. It takes the place of the first shared one and leaves the
    // second, Ub2, as it was: a list is merged by position, not replaced whole.
    EXPECT_EQ(t2->userUnblockPins[0], "Asked1pin");
    EXPECT_EQ(t2->userUnblockPins[1], "Ub2");
    EXPECT_EQ(t2->identityPin, "SharedId1");
    EXPECT_EQ(t3->userPin, "Shared1pin");
    EXPECT_EQ(answers.asked, (std::vector<std::string>{"User PIN Unblocking PIN 1 for T2"}));
    // The digest leaves the secrets out, so every entry has the shared settings' digest.
    for (const TokenPinEntry& entry : table.entries) {
        EXPECT_EQ(SettingsDigest(entry.settings), SettingsDigest(shared)) << entry.serial;
    }
    // Without this the loop above would also pass with a digest that never changes. A setting that
    // is no secret, such as this count, has to alter it.
    CPersonalizeSettings other = shared;
    other.userUnblockCount = 2;
    EXPECT_NE(SettingsDigest(other), SettingsDigest(shared));
}

TEST(TokenPinTableTest, MistakesInTheTableAreNamed) {
    const struct {
        const char* tokens;
        const char* error;
    } cases[] = {
        {R"([])", "tokens must be an object"},
        {R"({"": {}})", "tokens: a serial must be 1 to 32 printable characters without blanks"},
        {R"({"VT 01": {}})", "tokens: a serial must be 1 to 32"},
        {R"({"VT000001": {"userPin": {"minLength": 6}}})",
         "unknown setting tokens.VT000001.userPin.minLength"},
        {R"({"VT000001": {"identityKey": {}}})", "unknown setting tokens.VT000001.identityKey"},
        {R"({"VT000001": {"userPin": {"pin": 5}}})",
         "tokens.VT000001.userPin.pin must be a text, {\"env\": \"NAME\"} or {\"prompt\": true}"},
        {R"({"VT000001": {"userPin": {"pin": {"env": "UNSET_HERE"}}}})",
         "tokens.VT000001.userPin.pin: the environment variable UNSET_HERE is not set"},
        {R"({"VT000001": {}, "VT000001": {}})", "tokens.VT000001 is given more than once"},
        {R"({"VT000001": {"userPin": {"pin": "123456789012345678901"}}})",
         "tokens.VT000001.userPin.pin is longer than the 20 characters"},
    };
    // Messages are compared by their start, so a case may give only as much as it needs: the
    // serial with a blank stops at "1 to 32", as the empty serial already checks the longer text.
    for (const auto& [tokens, message] : cases) {
        SCOPED_TRACE(tokens);
        CScriptedSecrets answers;
        CPersonalizeSettings settings;
        TokenPinTable table;
        std::string error;
        EXPECT_FALSE(Read(Document(tokens), settings, &table, answers, error));
        EXPECT_TRUE(error.starts_with(message)) << error;
        // A failed read leaves the table not given even when tokens was a proper object and the
        // mistake sat inside one entry.
        EXPECT_FALSE(table.given);
    }
    // A reader that takes no table finds the key unknown.
    CScriptedSecrets answers;
    CPersonalizeSettings settings;
    std::string error;
    // An empty table is enough here, because it is the key itself that is refused and not anything
    // in it.
    EXPECT_FALSE(Read(Document("{}"), settings, nullptr, answers, error));
    EXPECT_EQ(error, "unknown setting tokens");
}

}  // namespace
