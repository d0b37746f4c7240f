#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "MessageBoxPrompter.h"

#include "AboutDlg.h"
#include "PersonalizeFixture.h"

namespace {

// Writes what the widget shows now into SCREENSHOT_DIR/name.png; on a scaled screen (the run
// with QT_SCALE_FACTOR=2) into name-scale2.png.
void SaveScreenshot(QWidget& widget, const QString& name) {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    QTest::qWait(0);
    const qreal ratio = widget.devicePixelRatioF();
    const QString file = ratio > 1 ? name + QStringLiteral("-scale%1").arg(ratio) : name;
    ASSERT_TRUE(widget.grab().save(QStringLiteral(SCREENSHOT_DIR "/") + file + ".png"))
        << file.toStdString();
}

// Renders every page for every accepted token kind, and the start-up look, into PNG files so a
// reviewer can look at them without a display.
class ScreenshotTest : public DialogTest {
protected:
    void Save(const QString& name) { SaveScreenshot(*dlg, name); }
};

TEST_F(ScreenshotTest, StartUpLook) {
    Open();
    Save(QStringLiteral("startup"));
}

TEST_F(ScreenshotTest, EveryPageForEveryKind) {
    const char* pageNames[] = {"token", "identity-key", "utility-key", "identity-pin", "user-pin"};
    for (const TokenKind kind : {0x01u, 0x02u, 0x06u, 0x11u}) {
        fake.tokens.clear();
        StartWithKind(kind);
        for (int page = 0; page < CPersonalizeDlg::PAGE_COUNT; ++page) {
            ClickTab(page);
            ASSERT_EQ(dlg->CurrentPage(), page);
            Save(QString::asprintf("kind-%02x-%d-%s", kind, page, pageNames[page]));
        }
        dlg.reset();
    }
}

// The two pictures of the README: the main dialog ready to personalize a token, and the about
// box.
class ReadmeScreenshotTest : public PersonalizeTest {};

TEST_F(ReadmeScreenshotTest, DialogAndAboutBox) {
    FakeToken token = TokenOfKind(0x02);
    token.description = "Zentaro R88i Reader 0";
    token.serial = "R88I0042";
    token.label = "Pilot token 42";
    StartWith({token});
    MakeReady();
    ASSERT_TRUE(Enabled(IDC_PERSONALIZE));
    SaveScreenshot(*dlg, QStringLiteral("readme-dialog"));

    CAboutDlg about(prompter, dlg.get());
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    SaveScreenshot(about, QStringLiteral("readme-about"));
}

TEST_F(ScreenshotTest, NoTokenFound) {
    StartWith({});
    Save(QStringLiteral("no-token"));
}

// The usage notice breaks its lines by hand; on a screen with room, at 100 % and 200 %, no line is
// wrapped again, which would leave a word alone on a line.
TEST_F(ScreenshotTest, TheUsageNoticeKeepsItsLinesWhole) {
    CMessageBoxPrompter realPrompter;
    dlg = std::make_unique<CPersonalizeDlg>(fake.Table(), realPrompter);
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    QStringList wrapped;
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        seen = true;
        QTest::qWait(50);
        SaveScreenshot(*box, QStringLiteral("usage-notice"));
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        const int room = label->contentsRect().width();
        for (const QString& line : box->text().split('\n')) {
            if (label->fontMetrics().horizontalAdvance(line) > room) wrapped << line;
        }
        box->reject();
    });
    dlg->OnTimer(CPersonalizeDlg::STARTUP_TIMER_ID);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(wrapped.isEmpty()) << wrapped.join('|').toStdString();
}

}  // namespace
