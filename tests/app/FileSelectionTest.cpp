/*
 * Tests choosing a key file, from the browse buttons down to the real file dialog. Tests of the
 * key pages use the scripted prompter: they queue an answer, click browse, then check the recorded
 * request, the field, its marks and the setting. The OpenFileDialogTest cases run the Qt dialog
 * itself and drive it from a timer, since the call that opens it blocks. Parsing of filter texts
 * and the choice of the starting folder are also tested directly, as plain functions.
 */
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "DialogFixture.h"
#include "FileSelection.h"
#include "MessageBoxPrompter.h"
#include "TempDir.h"

namespace {

// One row for each key page, with the controls that play the same part on both, so that one test
// body can run for either.
struct BrowseButton {
    int page;
    int button;
    int field;
    int password;
    int fileMark;
    int passwordMark;
    int tabError;
    const char* title;
    // A pointer to member rather than an object, because the tests create a new dialog for each
    // row and apply this to the current one.
    CControlGroup CPersonalizeDlg::*unpackMark;
};

const BrowseButton BUTTONS[] = {
    {CPersonalizeDlg::PAGE_IDENTITY_KEY, IDC_IDENTITY_BROWSE, IDC_IDENTITY_FILE,
     IDC_IDENTITY_PASSWORD, IDC_IDENTITY_FILE_MARK, IDC_IDENTITY_PASSWORD_MARK,
     IDC_IDENTITY_KEY_TAB_ERROR, "Select Identity Key PKCS#12 Import File",
     &CPersonalizeDlg::identityUnpackMark},
    {CPersonalizeDlg::PAGE_UTILITY_KEY, IDC_UTILITY_BROWSE, IDC_UTILITY_FILE, IDC_UTILITY_PASSWORD,
     IDC_UTILITY_FILE_MARK, IDC_UTILITY_PASSWORD_MARK, IDC_UTILITY_KEY_TAB_ERROR,
     "Select Utility Key PKCS#12 Import File", &CPersonalizeDlg::utilityUnpackMark},
};

class FileSelectionTest : public DialogTest {
protected:
    CTempDir dir;

    // The content is no valid key file, and the tests still expect no file mark for it: the page
    // check does not unpack the file.
    std::string MakeFile(const std::string& name) {
        std::string path = dir.File(name);
        std::ofstream(path) << "not really PKCS#12";
        return path;
    }
    // Adds a token and opens a new dialog, so a test that loops over the rows must first destroy
    // the old dialog and empty fake.tokens. The final reset makes the counts of boxes and file
    // requests start at zero.
    void OnPageOf(const BrowseButton& b) {
        StartWithKind(0x02);
        ClickTab(b.page);
        prompter.Reset();
    }
    // The answer has to be queued before the click, which asks for it at once. An empty choice
    // stands for Cancel.
    void Browse(const BrowseButton& b, std::optional<std::string> choice) {
        prompter.ChooseNextFile(std::move(choice));
        QTest::mouseClick(dlg->Button(b.button), Qt::LeftButton);
    }
};

TEST_F(FileSelectionTest, TheDialogIsSetUpAsTheKeyPagesNeedIt) {
    for (const auto& b : BUTTONS) {
        OnPageOf(b);
        // Cancelling is enough here, since the request is recorded whatever the answer.
        Browse(b, std::nullopt);
        ASSERT_EQ(prompter.fileRequests.size(), 1u) << b.button;
        const OpenFileRequest& request = prompter.fileRequests[0];
        EXPECT_EQ(request.title, b.title);
        EXPECT_EQ(request.initialName, "*.P12");
        EXPECT_EQ(request.defaultExtension, "P12");
        EXPECT_TRUE(request.hideReadOnly);
        ASSERT_EQ(request.filters.size(), 3u);
        EXPECT_EQ(request.filters[0].description, "PKCS#12 Data File (*.p12)");
        EXPECT_EQ(request.filters[0].pattern, "*.p12");
        EXPECT_EQ(request.filters[1].description, "PKCS#12 Data File (*.pfx)");
        EXPECT_EQ(request.filters[1].pattern, "*.pfx");
        EXPECT_EQ(request.filters[2].description, "All Files (*)");
        EXPECT_EQ(request.filters[2].pattern, "*");
        // On this system a file name need not have a dot.
        EXPECT_TRUE(QDir::match(QString::fromStdString(request.filters[2].pattern), "identity"));
        // The dialog goes before the tokens it was opened on, and the next row then starts with a
        // single token again.
        dlg.reset();
        fake.tokens.clear();
    }
}

TEST_F(FileSelectionTest, FilterTexts) {
    // Descriptions and patterns alternate, and an entry counts only when it has both: "A|*.a|B"
    // gives 1 because B has no pattern. "||" gives 0.
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0}, {"||", 0}, {"A|*.a||", 1}, {"A|*.a|B|*.b||", 2}, {"A|*.a|B", 1}, {"A", 0}};
    for (const auto& [text, count] : cases) EXPECT_EQ(ParseFilterText(text).size(), count) << text;
}

TEST_F(FileSelectionTest, CancelChangesNothing) {
    for (const auto& b : BUTTONS) {
        OnPageOf(b);
        TypeAndLeave(b.field, "/no/such/file.p12");
        // The file mark and the unpack mark are both set before the cancel, so a cancel that ran
        // the change or the check could be noticed.
        ASSERT_TRUE(Shown(b.fileMark));
        (dlg.get()->*b.unpackMark).SetError(true);
        Browse(b, std::nullopt);
        EXPECT_EQ(Text(b.field), "/no/such/file.p12");
        EXPECT_TRUE(Shown(b.fileMark));
        // A completed choice clears this mark, even for the same file, so its survival shows that
        // the change did not run.
        EXPECT_TRUE((dlg.get()->*b.unpackMark).IsInError());
        EXPECT_TRUE(prompter.boxes.empty());
        dlg.reset();
        fake.tokens.clear();
    }
}

TEST_F(FileSelectionTest, TheChosenPathReplacesTheWholeTextAndThePageIsChecked) {
    const std::string key = MakeFile("key.p12");
    for (const auto& b : BUTTONS) {
        OnPageOf(b);
        TypeAndLeave(b.field, "/some/earlier/choice.p12");
        // With part of the old path selected, a choice that merely replaced the selection would
        // leave the rest of that path around the new one.
        Edit(b.field).setSelection(3, 4);
        Browse(b, key);
        EXPECT_EQ(Text(b.field), key);
        // The operator cannot undo back to the earlier path.
        EXPECT_FALSE(Edit(b.field).isUndoAvailable());
        // The password is still empty: the file is in order, the page is not.
        EXPECT_FALSE(Shown(b.fileMark));
        EXPECT_TRUE(Shown(b.passwordMark));
        EXPECT_TRUE(Shown(b.tabError));
        EXPECT_FALSE(Enabled(IDC_PERSONALIZE));
        EXPECT_TRUE(prompter.boxes.empty());
        dlg.reset();
        fake.tokens.clear();
    }
}

TEST_F(FileSelectionTest, TheFieldIsReadIntoItsSetting) {
    const std::string key = MakeFile("identity.pfx");
    OnPageOf(BUTTONS[0]);
    Browse(BUTTONS[0], key);
    // The field is never left and the page never turned, so the browse alone must have updated the
    // setting.
    EXPECT_EQ(dlg->settings.identityFileName, key);
}

TEST_F(FileSelectionTest, ChoosingTheSameFileAgainRunsTheChangeAndTheCheck) {
    const std::string key = MakeFile("key.p12");
    for (const auto& b : BUTTONS) {
        OnPageOf(b);
        TypeAndLeave(b.password, "secret");
        Browse(b, key);
        // The last command could not unpack it; choosing it again clears that.
        (dlg.get()->*b.unpackMark).SetError(true);
        // The text in the field stays the same here, so the change has to run because a file was
        // chosen, not because the text differs.
        Browse(b, key);
        EXPECT_FALSE((dlg.get()->*b.unpackMark).IsInError());
        // Gone since it was chosen: the check runs again and marks it.
        std::filesystem::remove(key);
        Browse(b, key);
        EXPECT_EQ(Text(b.field), key);
        EXPECT_TRUE(Shown(b.fileMark));
        // Put back under the same path, because the next row starts by choosing this file and
        // expects to find it.
        MakeFile("key.p12");
        dlg.reset();
        fake.tokens.clear();
    }
}

TEST_F(FileSelectionTest, ThePasswordIsNeitherReadNorChanged) {
    const std::string key = MakeFile("key.p12");
    OnPageOf(BUTTONS[0]);
    TypeAndLeave(IDC_IDENTITY_PASSWORD, "secret");
    Browse(BUTTONS[0], key);
    EXPECT_EQ(Text(IDC_IDENTITY_PASSWORD), "secret");
    EXPECT_FALSE(Shown(IDC_IDENTITY_FILE_MARK));
    // With a readable file and a password, the page as a whole is in order and its tab shows no
    // error.
    EXPECT_FALSE(Shown(IDC_IDENTITY_KEY_TAB_ERROR));
}

TEST_F(FileSelectionTest, NoUtilityBrowseWhileTheUtilityKeyIsLeftOut) {
    OnPageOf(BUTTONS[1]);
    // The option starts switched on, so one click leaves the utility key out.
    QTest::mouseClick(dlg->CheckBox(IDC_INCLUDE_UTILITY_KEY), Qt::LeftButton);
    ASSERT_FALSE(dlg->settings.includeUtilityKey);
    Browse(BUTTONS[1], MakeFile("key.p12"));
    // The queued answer is never asked for: the click on the button has no effect.
    EXPECT_TRUE(prompter.fileRequests.empty());
    EXPECT_EQ(Text(IDC_UTILITY_FILE), "");
}

// The browse dialog opens in the folder of the file in the field, else in the folder of the last
// file chosen in this run on either page, else in the working folder.
TEST_F(FileSelectionTest, TheDialogOpensWhereTheOperatorWasLast) {
    // A second folder, so that the folder of the file in the field can be told from the folder of
    // the last choice.
    CTempDir other;
    const std::string inDir = MakeFile("first.p12");
    OnPageOf(BUTTONS[0]);
    Browse(BUTTONS[0], inDir);
    ClickTab(CPersonalizeDlg::PAGE_UTILITY_KEY);
    Browse(BUTTONS[1], std::nullopt);
    // The file does not exist but its folder does, which is enough for the dialog to open there.
    TypeAndLeave(IDC_UTILITY_FILE, other.File("missing.p12"));
    Browse(BUTTONS[1], std::nullopt);
    TypeAndLeave(IDC_UTILITY_FILE, "/no/such/folder/key.p12");
    Browse(BUTTONS[1], std::nullopt);
    ASSERT_EQ(prompter.fileRequests.size(), 4u);
    // The field was empty and nothing had been chosen yet. An empty folder in the request stands
    // for the working folder.
    EXPECT_EQ(prompter.fileRequests[0].initialFolder, "");
    EXPECT_EQ(prompter.fileRequests[1].initialFolder, dir.Path().string());
    EXPECT_EQ(prompter.fileRequests[2].initialFolder, other.Path().string());
    // The folder in the field does not exist, so the last choice decides. That is still the first
    // folder, because the request that opened in the other one was cancelled.
    EXPECT_EQ(prompter.fileRequests[3].initialFolder, dir.Path().string());
}

// The real open-file dialog, driven as the operator does: a name typed without an extension is
// the existing file with the extension P12 in any case, the name with P12 as given first.
TEST(OpenFileDialogTest, ATypedNameTakesTheDefaultExtensionInAnyCase) {
    // The "mixed" row adds near misses: another extension and a longer one. The "both" row needs a
    // file system that tells case apart, since its two names differ only in that. In the last row
    // the name itself differs in case, "other" against "Other", and only the extension may do so.
    const struct {
        std::vector<const char*> files;
        const char* typed;
        const char* chosen;  // nullptr: not found
    } cases[] = {
        {{"operator.P12"}, "operator", "operator.P12"},
        {{"identity.p12"}, "identity", "identity.p12"},
        {{"mixed.pK12", "mixed.P12x", "mixed.p12"}, "mixed", "mixed.p12"},
        {{"both.p12", "both.P12"}, "both", "both.P12"},
        {{"Other.p12", "key.pfx"}, "other", nullptr},
    };
    for (const auto& c : cases) {
        CTempDir dir;
        for (const char* file : c.files) std::ofstream(dir.File(file)) << "key";
        OpenFileRequest request = KeyFileRequest("Select Identity Key PKCS#12 Import File");
        request.initialFolder = dir.Path().string();
        std::string notFound;
        QString openedIn;
        // Queued first, because ChooseOpenFile returns only once the dialog has closed; this runs
        // inside the dialog's event loop.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Select Identity Key PKCS#12 Import File");
            EXPECT_EQ(dialog->nameFilters().size(), 3);
            openedIn = dialog->directory().absolutePath();
            // This is the object name of the name field in Qt's own file dialog, so the test
            // cannot drive a native one.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromLatin1(c.typed));
            // The dialog's own "not found" box, answered at once.
            QTimer::singleShot(0, dialog, [&] {
                // This timer is set before Return is pressed, because a "not found" box would
                // block inside that key press. When the file is found there is no message box and
                // nothing is recorded. The timer belongs to the dialog, so it cannot fire after
                // the dialog is destroyed.
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    notFound = box->text().toStdString();
                    box->accept();
                }
            });
            QTest::keyClick(name, Qt::Key_Return);
            // A name that was not found leaves the dialog open; without this the call that opened
            // it would never return.
            if (dialog->isVisible()) dialog->reject();
        });
        CMessageBoxPrompter prompter;
        const auto chosen = prompter.ChooseOpenFile(request);
        EXPECT_EQ(openedIn.toStdString(), dir.Path().string()) << c.typed;
        if (c.chosen != nullptr) {
            EXPECT_EQ(chosen, dir.File(c.chosen)) << c.typed;
            EXPECT_EQ(notFound, "") << c.typed;
        } else {
            EXPECT_EQ(chosen, std::nullopt) << c.typed;
            // The box names the file with the default extension added, as in "other.P12".
            EXPECT_NE(notFound.find(std::string(c.typed) + ".P12"), std::string::npos) << notFound;
        }
    }
}

// The program writes nothing but the token: the file dialog keeps no history or folder in the
// user's configuration, whether it is cancelled or a file is chosen.
TEST(OpenFileDialogTest, TheDialogWritesNoSettings) {
    // Both variables must be set and both folders must exist: building a std::string from a null
    // pointer is undefined, and the directory iterators below throw on a missing folder.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    // The tests run with a home of their own, never the developer's.
    ASSERT_EQ(std::string(home).rfind(std::filesystem::temp_directory_path().string(), 0), 0u);
    CTempDir dir;
    std::ofstream(dir.File("key.p12")) << "key";
    // The first pass cancels and the second chooses a file, so both ways of closing come before
    // the folders are searched.
    for (const bool choose : {false, true}) {
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            if (!choose) return dialog->reject();
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name->setText(QString::fromStdString(dir.File("key.p12")));
            QTest::keyClick(name, Qt::Key_Return);
        });
        CMessageBoxPrompter prompter;
        OpenFileRequest request = KeyFileRequest("Select Utility Key PKCS#12 Import File");
        EXPECT_EQ(prompter.ChooseOpenFile(request).has_value(), choose);
    }
    // No regular file at all may be in the configuration folder. Under the home folder other files
    // are accepted, and only QtProject.conf, where Qt keeps the file dialog's state, is ruled out.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(config)) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        EXPECT_NE(entry.path().filename(), "QtProject.conf") << entry.path();
    }
}

TEST(InitialKeyFolderTest, FieldFolderThenLastFolderThenNone) {
    CTempDir field;
    CTempDir last;
    const std::string lastFolder = last.Path().string();
    // A folder is used only if it exists, while the file in it need not. A bare "key.p12" names no
    // folder, so the last folder is taken. If that is missing too, the result is empty.
    const struct {
        std::string text;
        std::string lastFolder;
        std::string expected;
    } cases[] = {
        {field.File("key.p12"), lastFolder, field.Path().string()},
        {field.File("not-there-yet.p12"), "", field.Path().string()},
        {"/no/such/folder/key.p12", lastFolder, lastFolder},
        {"key.p12", lastFolder, lastFolder},
        {"", lastFolder, lastFolder},
        {"", "/no/such/folder", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InitialKeyFolder(c.text, c.lastFolder), c.expected) << c.text;
    }
}

}  // namespace
