#pragma once

#include <QApplication>
#include <memory>

#include "DialogFixture.h"
#include "SoftwareTokenCheck.h"
#include "TempDir.h"

// The personalize command's confirmation and its success message.
inline constexpr const char* QUESTION =
    "This will destroy anything currently stored on the token.\n\nDo you want to continue?";
inline constexpr const char* SUCCESS = "Token Successfully Personalized";

// The operator's way to the personalize command: key files chosen through the browse buttons,
// passwords typed, every page visited. The key files are made once for the whole program.
class PersonalizeTest : public DialogTest {
protected:
    struct KeyFileStore {
        CTempDir directory;
        KeyFiles files;
        bool made = files.Make(directory.Path().string());
    };
    static const KeyFiles& Files() {
        static const KeyFileStore store;
        EXPECT_TRUE(store.made);
        return store.files;
    }

    void Browse(int button, const std::string& path) {
        prompter.ChooseNextFile(path);
        QTest::mouseClick(dlg->Button(button), Qt::LeftButton);
    }

    struct KeyChoice {
        std::string file;
        std::string password;
    };
    KeyChoice IdentityChoice() const { return {Files().identity.path, Files().identity.password}; }
    KeyChoice UtilityChoice() const { return {Files().utility.path, Files().utility.password}; }

    // Visits every page in order, choosing the key files where the token kind takes them, and
    // comes back to the Token page.
    void MakeReady(const KeyChoice& identity, const KeyChoice& utility) {
        const bool keys = dlg->tokenKind & TOKEN_KIND_IDENTITY;
        ClickTab(CPersonalizeDlg::PAGE_IDENTITY_KEY);
        if (keys) {
            Browse(IDC_IDENTITY_BROWSE, identity.file);
            TypeAndLeave(IDC_IDENTITY_PASSWORD, identity.password);
        }
        ClickTab(CPersonalizeDlg::PAGE_UTILITY_KEY);
        if (keys && dlg->settings.includeUtilityKey) {
            Browse(IDC_UTILITY_BROWSE, utility.file);
            TypeAndLeave(IDC_UTILITY_PASSWORD, utility.password);
        }
        for (const int page : {CPersonalizeDlg::PAGE_IDENTITY_PIN, CPersonalizeDlg::PAGE_USER_PIN,
                               CPersonalizeDlg::PAGE_TOKEN}) {
            ClickTab(page);
        }
    }
    void MakeReady() { MakeReady(IdentityChoice(), UtilityChoice()); }

    // A user PIN typed while a token of kind 0x01 was read, then an identity-only token read in
    // its place.
    void ReadIdentityOnlyTokenAfterUserPin(const std::string& userPin) {
        StartWithKind(0x01);
        ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
        TypeAndLeave(IDC_USER_PIN, userPin);
        fake.tokens.clear();
        fake.AddToken(TokenOfKind(0x06));
        ClickTab(CPersonalizeDlg::PAGE_TOKEN);
        QTest::mouseClick(dlg->Button(IDC_RETRY_READERS), Qt::LeftButton);
    }

    void ClickPersonalize() { QTest::mouseClick(dlg->Button(IDC_PERSONALIZE), Qt::LeftButton); }

    // The end that every path of the command reaches.
    void ExpectCommandEnded() const {
        EXPECT_FALSE(QApplication::overrideCursor());
        EXPECT_FALSE(Shown(IDC_PERSONALIZING_TEXT));
    }
};
