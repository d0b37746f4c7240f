/*
 * Tests the about box and the lookup behind its version text. The dialog tests open the box in
 * this process, directly or through the main dialog's button, and read its controls. The lookup
 * tests copy a probe program and the real executable into temporary folders, because the result
 * depends on where the running program lies and on PATH. They then start the probe as a process of
 * its own and compare the line it prints.
 */
#include <sys/wait.h>

#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "AboutDlg.h"
#include "DialogFixture.h"
#include "DialogTemplates.h"
#include "TempDir.h"

namespace {

// The version the probe program prints when it runs as path with the given PATH.
std::string ProbeVersion(const std::string& path, const std::string& pathVariable) {
    // env -i drops the test's own environment, so the probe sees no PATH but the one given, and
    // the offscreen platform lets it run without a display. Neither argument may hold a single
    // quote, which would end the shell quoting.
    const std::string command =
        "env -i QT_QPA_PLATFORM=offscreen PATH='" + pathVariable + "' '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "<no run>";
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    // Closed before the result is judged, so the child is waited for on the failing paths too.
    const int status = pclose(pipe);
    // A probe that printed nothing, was killed by a signal or exited with an error gives
    // "<failed>", which cannot be mistaken for the "[]" of a probe that ran and found no version.
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<failed>";
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// copy_file takes over the file's permissions as well as its contents, so the copy can be
// executed.
void CopyProgram(const std::string& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

using AboutBoxTest = DialogTest;

TEST_F(AboutBoxTest, TheVersionComesFromTheProgramsEmbeddedBlock) {
    CAboutDlg about(prompter);
    // The version is already known after construction, before the box has been shown.
    EXPECT_EQ(about.versionText, "4.7.20.2010");
    EXPECT_EQ(about.GetItemText(IDC_VERSION), "");  // filled when the box opens
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_EQ(about.GetItemText(IDC_VERSION), "4.7.20.2010");
    EXPECT_TRUE(about.Edit(IDC_VERSION)->isReadOnly());
    EXPECT_FALSE(about.Edit(IDC_VERSION)->hasFrame());
    // Nothing is read back: an edit of the field does not reach versionText.
    about.Edit(IDC_VERSION)->setText("9.9");
    EXPECT_EQ(about.versionText, "4.7.20.2010");
}

TEST_F(AboutBoxTest, TextsPicturesAndOk) {
    CAboutDlg about(prompter);
    EXPECT_EQ(about.windowTitle(), "About Mintrova");
    std::vector<std::string> texts;
    std::vector<QSize> pictures;
    for (QLabel* label : about.findChildren<QLabel*>()) {
        // Pictures and texts are both QLabel objects; a label that has a pixmap counts as a
        // picture.
        if (!label->pixmap().isNull()) {
            pictures.push_back(label->pixmap().size());
        } else {
            texts.push_back(label->text().toStdString());
        }
    }
    const auto has = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    EXPECT_TRUE(has("Mintrova Version"));
    EXPECT_TRUE(has("Uses Zentaro TLX 1.11.015 or later"));
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
        return text.find("PKCS#12 import uses OpenSSL 3.") == 0 &&
               text.find("(Apache License 2.0).\nCopyright ") != std::string::npos &&
               text.find(" The OpenSSL Project Authors.") != std::string::npos;
    }));
    // Compared in order as well as in size, so the test depends on the order in which findChildren
    // returns the labels.
    EXPECT_EQ(pictures, (std::vector<QSize>{{77, 89}, {45, 24}, {44, 23}}));

    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    QTest::mouseClick(about.Button(IDOK), Qt::LeftButton);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST_F(AboutBoxTest, TheAboutButtonOpensTheBoxModally) {
    StartWithKind(0x02);
    std::string shown;
    bool modal = false;
    // Queued before the click, because the click does not return while the modal box is open; the
    // box's own event loop runs this handler. What it finds is copied into locals, since the box
    // no longer exists when the click returns.
    QTimer::singleShot(0, [&] {
        auto* about = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        modal = about->isModal() && about->parentWidget() == dlg.get();
        shown = about->GetItemText(IDC_VERSION);
        QTest::mouseClick(about->Button(IDOK), Qt::LeftButton);
    });
    QTest::mouseClick(dlg->Button(IDC_ABOUT), Qt::LeftButton);
    EXPECT_TRUE(modal);
    EXPECT_EQ(shown, "4.7.20.2010");
    for (QDialog* child : dlg->findChildren<QDialog*>()) {  // destroyed once closed
        EXPECT_EQ(dynamic_cast<CAboutDlg*>(child), nullptr);
    }
    EXPECT_TRUE(prompter.boxes.empty());
}

// The lookup goes by the bare name "Mintrova": beside the running program, then on the PATH.
TEST(AboutBoxVersionTest, FoundByTheBareNameOnly) {
    // One folder stands for the place beside the running program, the other for a PATH entry, so
    // each can be filled on its own.
    CTempDir programDir, pathDir;
    const auto probe = programDir.Path() / "about-probe";
    CopyProgram(ABOUT_PROBE, probe);
    const std::string elsewhere = pathDir.Path().string();
    EXPECT_EQ(ProbeVersion(probe, elsewhere), "[]");

    // The program under another name is not looked at.
    CopyProgram(MINTROVA_EXECUTABLE, programDir.Path() / "Mintrova-renamed");
    CopyProgram(MINTROVA_EXECUTABLE, programDir.Path() / "Mintrova.exe");
    EXPECT_EQ(ProbeVersion(probe, elsewhere), "[]");

    CopyProgram(MINTROVA_EXECUTABLE, pathDir.Path() / "Mintrova");
    // The missing first entry shows that the search goes on to later PATH entries.
    EXPECT_EQ(ProbeVersion(probe, "/nonexistent:" + elsewhere), "[4.7.20.2010]");
    // The same files without that PATH entry: the version just found came from the PATH copy.
    EXPECT_EQ(ProbeVersion(probe, "/nonexistent"), "[]");

    CopyProgram(MINTROVA_EXECUTABLE, programDir.Path() / "Mintrova");
    // PATH leads nowhere here, so the version can come only from the copy beside the probe.
    EXPECT_EQ(ProbeVersion(probe, "/nonexistent"), "[4.7.20.2010]");
}

TEST(AboutBoxVersionTest, AFileOfThatNameWithoutAVersionGivesNone) {
    CTempDir programDir;
    const auto probe = programDir.Path() / "about-probe";
    CopyProgram(ABOUT_PROBE, probe);
    CopyProgram(ABOUT_PROBE, programDir.Path() / "Mintrova");  // an executable without the block
    EXPECT_EQ(ProbeVersion(probe, "/nonexistent"), "[]");
}

}  // namespace
