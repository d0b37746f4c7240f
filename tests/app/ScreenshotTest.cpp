#include <QDir>

#include "tests/app/DialogFixture.h"

namespace {

// Renders every page for every accepted token kind, and the start-up look, into PNG files so a
// reviewer can look at them without a display.
class ScreenshotTest : public DialogTest {
protected:
    static QString Directory() {
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        return QStringLiteral(SCREENSHOT_DIR);
    }
    void Save(const QString& name) {
        QTest::qWait(0);
        ASSERT_TRUE(dlg->grab().save(Directory() + "/" + name + ".png")) << name.toStdString();
    }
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

TEST_F(ScreenshotTest, NoTokenFound) {
    StartWith({});
    Save(QStringLiteral("no-token"));
}

}  // namespace
