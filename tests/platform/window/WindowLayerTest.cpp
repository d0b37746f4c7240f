/*
 * Tests the dialog layer on top of Qt: templates in dialog units, the window that builds controls
 * from them, the handlers registered by control id, and the message box prompter. Most tests take
 * a fresh window from the fixture, register a handler, send real mouse or key events through QTest
 * and compare what was told with what the control then holds. Modal boxes block their caller, so
 * those tests queue a timer first and act from inside the box's event loop. The override cursor is
 * shared by the whole application and has to be back to none when a test ends.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Artwork.h"
#include "CheckBox.h"
#include "DialogTemplates.h"
#include "DialogWindow.h"
#include "DropDownList.h"
#include "Edit.h"
#include "MessageBoxPrompter.h"
#include "ResourceIds.h"
#include "TabControl.h"
#include "UpDownControl.h"
#include "WaitCursor.h"

namespace {

// The set catches duplicates, as insert reports false for an id it already holds. Together with
// the range and the total of 105, this notices a control that is lost, doubled or given a stray
// id.
TEST(DialogTemplateTest, MainDialogHoldsEveryControlOnceAtItsPlace) {
    const DialogTemplate& dialog = PersonalizeDialogTemplate();
    EXPECT_EQ(dialog.cx, 320);
    EXPECT_EQ(dialog.cy, 201);
    std::set<int> ids;
    for (const auto& control : dialog.controls) {
        EXPECT_TRUE(ids.insert(control.id).second) << control.id;
        EXPECT_TRUE(control.id == IDCANCEL || (control.id >= 1001 && control.id <= 1111))
            << control.id;
    }
    EXPECT_EQ(ids.size(), 105u);
    const ControlTemplate* serial = dialog.Find(IDC_TOKEN_SERIAL);
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(std::tie(serial->x, serial->y, serial->cx, serial->cy),
              std::make_tuple(116, 69, 137, 12));
    EXPECT_TRUE(serial->Has(ES_READONLY));
    // The IDC_IDENTITY_COUNT field starts hidden; of the two secrets checked next, the password is
    // masked and the PIN is shown in the clear.
    EXPECT_TRUE(dialog.Find(IDC_IDENTITY_COUNT)->Has(WS_HIDDEN));
    EXPECT_TRUE(dialog.Find(IDC_IDENTITY_PASSWORD)->Has(ES_PASSWORD));
    EXPECT_FALSE(dialog.Find(IDC_IDENTITY_PIN)->Has(ES_PASSWORD));
    EXPECT_TRUE(dialog.Find(IDC_READERS)->Has(CBS_SORT));
    EXPECT_EQ(dialog.Find(IDC_RETRY_HINT)->text, "Press \"Retry Readers\" and select a token");
    EXPECT_EQ(AboutDialogTemplate().Find(IDC_VERSION)->controlClass, ControlClass::Edit);
}

TEST(DialogTemplateTest, PicturesHaveTheirSizes) {
    EXPECT_EQ(LoadBitmap(IDB_ERROR_MARK).size(), QSize(12, 12));
    EXPECT_EQ(LoadBitmap(IDB_OK_MARK).size(), QSize(10, 11));
    EXPECT_EQ(LoadBitmap(IDB_LOGO).size(), QSize(213, 75));
    // At 150 % and 200 % the pictures are drawn anew at the screen's pixels, not enlarged.
    for (const int id : {IDB_ERROR_MARK, IDB_OK_MARK, IDB_LOGO, IDB_ABOUT_LOGO, IDB_CRYPTO_BADGE,
                         IDB_TOOLKIT_NAME}) {
        const QPixmap plain = DrawBitmap(id, 1.0);
        for (const qreal ratio : {1.5, 2.0}) {
            const QPixmap scaled = DrawBitmap(id, ratio);
            // The ratio must be stored in the pixmap, since the size on screen is the pixel size
            // divided by it. That size has to equal the plain picture's, or the layout would move
            // with the scale.
            EXPECT_EQ(scaled.devicePixelRatio(), ratio) << id;
            EXPECT_EQ(scaled.deviceIndependentSize().toSize(), plain.size()) << id << " " << ratio;
        }
        // Doubles each pixel without smoothing, which is what a merely enlarged picture would look
        // like.
        const QImage enlarged =
            plain.toImage().scaled(plain.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // Images of different formats compare as unequal, so the format is aligned first;
        // otherwise the check would pass without looking at the pixels.
        EXPECT_NE(DrawBitmap(id, 2.0).toImage().convertToFormat(enlarged.format()), enlarged) << id;
    }
    const QList<QSize> iconSizes = LoadAppIcon().availableSizes();
    EXPECT_TRUE(iconSizes.contains(QSize(32, 32)));
    EXPECT_TRUE(iconSizes.contains(QSize(16, 16)));
}

// The toolkit's name keeps clear of its picture's frame at every scale: between the frame and the
// name lies a ring of the picture's white ground.
TEST(DialogTemplateTest, TheToolkitNameKeepsClearOfItsFrame) {
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        const QImage picture = DrawBitmap(IDB_TOOLKIT_NAME, ratio).toImage();
        // The frame is rounded up and the ring down: at 1.5 the frame takes 2 pixels and the ring
        // 3, at 2.0 they take 2 and 4.
        const int frame = static_cast<int>(std::ceil(ratio));
        const int ring = static_cast<int>(2 * ratio);
        const QRect inside = picture.rect().adjusted(frame, frame, -frame, -frame);
        const QRect name = inside.adjusted(ring, ring, -ring, -ring);
        int inked = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const bool ground = picture.pixelColor(x, y) == QColor(Qt::white);
                if (!name.contains(x, y)) {
                    EXPECT_TRUE(ground) << ratio << " at " << x << "," << y;
                    // Stops at the first stray pixel, as a shifted name would otherwise report
                    // hundreds.
                    if (!ground) return;
                } else if (!ground) {
                    ++inked;
                }
            }
        }
        // An empty picture would also keep the ring white, so more than a tenth of the inner area
        // must be drawn on.
        EXPECT_GT(inked, name.width() * name.height() / 10) << ratio;
    }
}

// The framework builds a new fixture for each test, so no handler, text or selection carries over.
class WindowLayerTest : public ::testing::Test {
protected:
    CDialogWindow window{PersonalizeDialogTemplate(), LoadBitmap};
};

TEST_F(WindowLayerTest, ControlsSitAtTheirTemplatePlacesInDialogUnits) {
    const CDialogUnits& units = window.Units();
    EXPECT_GT(units.BaseWidth(), 0);
    // Four units across make one base width and eight units down one base height, so places follow
    // the font and not fixed pixels.
    EXPECT_EQ(units.X(4), units.BaseWidth());
    EXPECT_EQ(units.Y(8), units.BaseHeight());
    EXPECT_EQ(window.size(), QSize(units.X(320), units.Y(201)));
    EXPECT_EQ(window.Item(IDC_TOKEN_SERIAL)->geometry(), units.Map(116, 69, 137, 12));
    // Pictures take their own size.
    EXPECT_EQ(window.Item(IDC_NO_TOKEN_MARK)->size(), QSize(12, 12));
    // Only the position of a picture is scaled; the 12 by 12 size above is in pixels.
    EXPECT_EQ(window.Item(IDC_NO_TOKEN_MARK)->pos(), QPoint(units.X(224), units.Y(122)));
    EXPECT_NE(window.Edit(IDC_TOKEN_SERIAL), nullptr);
    // The typed getters answer null for a control of another class: the readers are a drop-down,
    // not an edit.
    EXPECT_EQ(window.Edit(IDC_READERS), nullptr);
    EXPECT_TRUE(window.Edit(IDC_TOKEN_SERIAL)->isReadOnly());
    EXPECT_TRUE(window.Button(IDC_ABOUT)->isDefault());
    // The window has not been shown here, so this tells the control's own state and not whether it
    // can be seen on screen.
    EXPECT_FALSE(window.IsItemShown(IDC_USER_COUNT));
    EXPECT_TRUE(window.IsItemShown(IDC_USER_PIN));
}

TEST_F(WindowLayerTest, ATabChangeCanBeRefusedAndIsToldAfterwards) {
    CTabControl& tabs = *window.Tab(IDC_TABS);
    for (int i = 0; i < 3; ++i) tabs.InsertItem(i, "Tab " + std::to_string(i));
    bool refuse = true;
    std::vector<std::string> events;
    // Returning true refuses the change. The handler runs while the old tab is still selected, so
    // GetCurSel gives the tab being left.
    window.OnTabChanging(IDC_TABS, [&] {
        events.push_back("changing from " + std::to_string(tabs.GetCurSel()));
        return refuse;
    });
    window.OnTabChange(IDC_TABS,
                       [&] { events.push_back("changed to " + std::to_string(tabs.GetCurSel())); });
    window.show();
    // The clicks aim at tab rectangles, so the window has to be laid out and on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(tabs.Bar(), Qt::LeftButton, {}, tabs.Bar()->tabRect(2).center());
    EXPECT_EQ(tabs.GetCurSel(), 0);
    refuse = false;
    QTest::mouseClick(tabs.Bar(), Qt::LeftButton, {}, tabs.Bar()->tabRect(2).center());
    EXPECT_EQ(tabs.GetCurSel(), 2);
    // The program's own moves notify the same way; a silent move does not.
    EXPECT_TRUE(tabs.SetCurFocus(1));
    // This is the silent move: no entry for going from 1 to 0 appears below.
    tabs.SetCurSel(0);
    // The refused click leaves one entry, the accepted click a pair, and SetCurFocus another pair.
    EXPECT_EQ(events,
              (std::vector<std::string>{"changing from 0", "changing from 0", "changed to 2",
                                        "changing from 2", "changed to 1"}));
}

TEST_F(WindowLayerTest, AnInvertedUpDownCountsDownWithTheUpArrowAndAsksFirst) {
    CUpDownControl& spin = *window.UpDown(IDC_IDENTITY_SPIN);
    spin.SetBuddy(window.Edit(IDC_IDENTITY_COUNT));
    // The upper 16 bits hold the minimum and the lower 16 the maximum, so 0x00060000 runs from 6
    // to 0. The up arrow moves towards the maximum, which here means counting down.
    spin.SetRange(0x00060000);
    EXPECT_EQ(spin.Minimum(), 6);
    EXPECT_EQ(spin.Maximum(), 0);
    spin.SetPos(6);
    EXPECT_EQ(window.GetItemText(IDC_IDENTITY_COUNT), "6");
    std::vector<std::pair<int, int>> asked;
    bool refuse = false;
    // Gets the position before the step and the step itself; true refuses it.
    window.OnDeltaPos(IDC_IDENTITY_SPIN, [&](int pos, int delta) {
        asked.emplace_back(pos, delta);
        return refuse;
    });
    QTest::mouseClick(spin.UpArrow(), Qt::LeftButton);
    EXPECT_EQ(spin.GetPos(), 5);
    QTest::mouseClick(spin.DownArrow(), Qt::LeftButton);
    // The handler is asked even though the position cannot go beyond 6.
    QTest::mouseClick(spin.DownArrow(), Qt::LeftButton);  // at the end of the range
    EXPECT_EQ(spin.GetPos(), 6);
    refuse = true;
    QTest::mouseClick(spin.UpArrow(), Qt::LeftButton);
    EXPECT_EQ(spin.GetPos(), 6);
    // In order: up from 6 to 5, down from 5 to 6, down at the end with no effect, and the refused
    // up step.
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{6, -1}, {5, 1}, {6, 1}, {6, -1}}));
}

TEST_F(WindowLayerTest, TheDropDownSortsKeepsItemDataAndSaysEveryCloseUp) {
    CDropDownList& list = *window.ComboBox(IDC_READERS);
    for (const char* text : {"Slot 2: b", "slot 10: a", "Slot 1: c"}) list.AddString(text);
    // By character codes without regard to case: "10" before "1:" before "2".
    EXPECT_EQ(list.GetItemText(0), "slot 10: a");
    EXPECT_EQ(list.GetItemText(1), "Slot 1: c");
    EXPECT_EQ(list.GetItemText(2), "Slot 2: b");
    // The data belongs to an item by its place in the sorted list, not by the order of adding.
    list.SetItemData(0, 10);
    EXPECT_EQ(list.GetItemData(0), 10u);
    int closeUps = 0;
    window.OnCloseUp(IDC_READERS, [&] { ++closeUps; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Both rounds close the list with Escape and choose nothing. A close-up must be told all the
    // same, which a signal for a changed selection would not do.
    for (int i = 0; i < 2; ++i) {
        list.showPopup();
        QTest::keyClick(list.view(), Qt::Key_Escape);
        // Lets events still queued from closing the list run before the next round.
        QTest::qWait(0);
    }
    EXPECT_EQ(closeUps, 2);
}

TEST_F(WindowLayerTest, ACheckBoxDoesNotToggleItself) {
    CCheckBox& box = *window.CheckBox(IDC_INCLUDE_UTILITY_KEY);
    int clicks = 0;
    // The handler only counts. A click reports itself and leaves the mark alone, so a handler that
    // wants it changed has to call SetCheck.
    window.OnClicked(IDC_INCLUDE_UTILITY_KEY, [&] { ++clicks; });
    window.show();
    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(box.GetCheck(), 0);
    // Repeated from the checked state, to show that a click does not clear the mark either.
    box.SetCheck(1);
    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_EQ(box.GetCheck(), 1);
}

TEST_F(WindowLayerTest, EditsTakeDigitsOnlyOrUpToTheirLimit) {
    window.show();
    CEdit& number = *window.Edit(IDC_USER_MIN_PIN_LEN);
    // Refused characters are dropped one by one and do not end the input.
    QTest::keyClicks(&number, "a1-2 b3");
    EXPECT_EQ(number.text(), "123");
    CEdit& pin = *window.Edit(IDC_USER_PIN);
    pin.setText("an existing text of 30 chars..");
    pin.SetLimitText(20);
    EXPECT_EQ(pin.text().size(), 30);  // the limit stops typing, it does not cut
    // Starting from an empty field, 25 typed characters stop at the limit of 20.
    pin.clear();
    QTest::keyClicks(&pin, QString(25, 'x'));
    EXPECT_EQ(pin.text().size(), 20);
}

TEST_F(WindowLayerTest, LeavingAFieldIsToldButHidingItIsNot) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Qt gives a widget the keyboard focus only in the active window; without this the field might
    // never gain the focus it is to lose.
    window.activateWindow();
    int left = 0;
    window.OnKillFocus(IDC_USER_PIN, [&] { ++left; });
    CEdit& pin = *window.Edit(IDC_USER_PIN);
    pin.setFocus();
    window.Edit(IDC_USER_SO_PIN)->setFocus();
    EXPECT_EQ(left, 1);
    pin.setFocus();
    // Hiding the focused field takes its focus away too, but the count stays at 1: nobody left the
    // field by choice.
    pin.hide();
    EXPECT_EQ(left, 1);
}

TEST_F(WindowLayerTest, MutedNotificationsAreNotDelivered) {
    int changes = 0;
    window.OnEditChange(IDC_USER_PIN, [&] { ++changes; });
    {
        // Notifications are muted for as long as this object lives, so the braces set the extent.
        // The text is still written, only the handler is not called.
        const CDialogWindow::CMuteNotifications quiet(window);
        window.SetItemText(IDC_USER_PIN, "written");
    }
    EXPECT_EQ(changes, 0);
    // Outside the block a write by the program is told like typing, which is why the muting
    // exists.
    window.SetItemText(IDC_USER_PIN, "typed");
    EXPECT_EQ(changes, 1);
}

// A handler that throws out of a Qt signal would end the program; the window reports it and
// goes on delivering.
TEST(WindowHandlerTest, AThrowingHandlerIsReportedAndTheWindowGoesOn) {
    // Overrides the reporting hook to collect the messages, so the failure can be checked without
    // a box coming up and waiting for an answer.
    struct CRecordingWindow : CDialogWindow {
        CRecordingWindow() : CDialogWindow(PersonalizeDialogTemplate(), LoadBitmap) {}
        void ReportHandlerFailure(const char* what) override { failures.emplace_back(what); }
        std::vector<std::string> failures;
    } window;
    int clicks = 0;
    window.OnClicked(IDC_ABOUT, [&] {
        // Only the first click throws; the second shows that the handler is still connected.
        if (++clicks == 1) throw std::runtime_error("out of memory");
    });
    QTest::mouseClick(window.Button(IDC_ABOUT), Qt::LeftButton);
    QTest::mouseClick(window.Button(IDC_ABOUT), Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(window.failures, std::vector<std::string>{"out of memory"});
}

TEST_F(WindowLayerTest, TheWaitCursorIsAPlainOnOffState) {
    CWaitCursor cursor(window);
    // Qt keeps override cursors on a stack. The second call must not push another level, or the
    // single Set(false) below would leave the wait cursor in place.
    cursor.Set(true);
    cursor.Set(true);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    cursor.Set(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(MessageBoxPrompterTest, FiltersNameTheirPatterns) {
    // Qt reads the patterns from the parentheses, separated by spaces. The first name already ends
    // with its pattern and is kept, while "Keys" gets its two appended with the semicolon
    // replaced.
    const std::vector<FileFilter> filters = {{"PKCS#12 Data File (*.p12)", "*.p12"},
                                             {"Keys", "*.p12;*.pfx"}};
    EXPECT_EQ(CMessageBoxPrompter::FilterList(filters),
              (QStringList{"PKCS#12 Data File (*.p12)", "Keys (*.p12 *.pfx)"}));
}

// The tabs draw the keyboard focus on the selected tab, as the style draws it on other controls.
TEST_F(WindowLayerTest, TheTabsDrawTheirFocus) {
    CTabControl& tabs = *window.Tab(IDC_TABS);
    for (int i = 0; i < 3; ++i) tabs.InsertItem(i, "Tab " + std::to_string(i) + "      ");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // Focus is drawn only in an active window, so the test waits for that before taking pictures.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QPushButton* about = window.Button(IDC_ABOUT);
    about->setFocus(Qt::TabFocusReason);
    // Taken while the button has the focus, in the same active window, so that the focus is the
    // only difference from the second picture.
    const QImage unfocused = tabs.Bar()->grab().toImage();
    // The style draws the focus once the keyboard has moved it; About is the last control, and
    // Tab goes round to the tabs.
    QTest::keyClick(about, Qt::Key_Tab);
    ASSERT_TRUE(tabs.Bar()->hasFocus());
    const QImage focused = tabs.Bar()->grab().toImage();
    EXPECT_NE(focused, unfocused);
    // Only the selected tab changes.
    const QRect selected = tabs.Bar()->tabRect(0);
    EXPECT_EQ(focused.copy(tabs.Bar()->tabRect(1)), unfocused.copy(tabs.Bar()->tabRect(1)));
    EXPECT_NE(focused.copy(selected), unfocused.copy(selected));
}

// The wait cursor never covers a question: the prompter lifts it while a box or the file
// dialog is up and puts it back afterwards.
TEST(MessageBoxPrompterTest, TheWaitCursorIsLiftedWhileAQuestionIsUp) {
    CMessageBoxPrompter prompter;
    // Both ways of asking block until they are answered, so they are wrapped as functions and
    // share the steps below.
    const std::pair<const char*, std::function<void()>> asks[] = {
        {"message box",
         [&] {
             prompter.ShowMessage("Question?", MessageIcon::Warning, MessageButtons::OkCancel);
         }},
        {"file dialog", [&] { prompter.ChooseOpenFile(OpenFileRequest{}); }},
    };
    for (const auto& [name, ask] : asks) {
        // Set twice to build two levels on Qt's cursor stack. Lifting just one would leave the
        // wait cursor over the question, and putting back just one would upset the caller's own
        // restore calls.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        bool seen = false;
        bool lifted = false;
        // Queued before the question is asked, so it fires inside the event loop of the box. The
        // results are kept in variables and checked after the box has closed.
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            seen = box != nullptr;
            lifted = QApplication::overrideCursor() == nullptr;
            // Without this the question would never return.
            if (auto* dialog = qobject_cast<QDialog*>(box)) dialog->reject();
        });
        ask();
        EXPECT_TRUE(seen) << name;
        EXPECT_TRUE(lifted) << name;
        // Both levels come back.
        ASSERT_NE(QApplication::overrideCursor(), nullptr) << name;
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor) << name;
        // Takes the levels off one at a time: a cursor must remain after the first and none after
        // the second, which also clears the state for the next round.
        QApplication::restoreOverrideCursor();
        ASSERT_NE(QApplication::overrideCursor(), nullptr) << name;
        QApplication::restoreOverrideCursor();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << name;
    }
}

// What an operator's keys do to a box: the keys are sent to the box's focus as it comes up,
// before and after the box takes keys, and the box's answer, or that it is still up, is kept.
struct KeysAtABox {
    // Decides which buttons the box has and which of them is the default.
    MessageButtons buttons;
    std::vector<std::function<void(QWidget* focus)>> early;  // as the box appears
    std::vector<std::function<void(QWidget* focus)>> late;   // once it takes keys
};
// StillUp means that no key answered the box and the test had to close it.
enum class Outcome { Ok, Cancel, StillUp };

// Shows a question, plays the keys from a timer that fires inside the box's event loop, and
// translates the answer. The early keys go out at once, the late ones after the box has begun to
// accept keys.
Outcome Answer(const KeysAtABox& keys) {
    CMessageBoxPrompter prompter;
    bool stillUp = false;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr) return;
        // Looked up anew for each key, because a key such as Backtab moves the focus and the next
        // one has to go to the new place.
        const auto focus = [box] {
            return box->focusWidget() != nullptr ? box->focusWidget() : box;
        };
        for (const auto& key : keys.early) key(focus());
        // The extra 100 ms keep the late keys clear of the moment at which the box starts to take
        // keys.
        QTest::qWait(CMessageBoxPrompter::KEY_ARMING_MS + 100);
        for (const auto& key : keys.late) key(focus());
        // Gives the box a turn of the event loop to act on the last key before it is judged.
        QTest::qWait(0);
        if (QApplication::activeModalWidget() == box) {
            // Noted before closing, since closing makes ShowMessage return an answer that no key
            // gave.
            stillUp = true;
            box->close();
        }
    });
    const MessageAnswer answer =
        prompter.ShowMessage("Question?", MessageIcon::Warning, keys.buttons);
    // Has to come before the answer is looked at, for the same reason.
    if (stillUp) return Outcome::StillUp;
    return answer == MessageAnswer::Ok ? Outcome::Ok : Outcome::Cancel;
}

void Press(QWidget* focus, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(focus, key, modifiers);
}
// A held key: the keyboard's repeats of a press that went elsewhere.
void Repeat(QWidget* focus, Qt::Key key) {
    // The last argument marks the event as an automatic repeat. Only presses are sent, with no
    // release between them, as from a key that stays down.
    QTest::simulateEvent(focus, true, key, Qt::NoModifier, QStringLiteral("\r"), true);
}

// A question that destroys something is not answered by a key that bounced or was held: only
// keys pressed for the box, once it is up, answer it, and its default is Cancel.
TEST(MessageBoxPrompterTest, OnlyKeysPressedForTheBoxAnswerIt) {
    const auto returnKey = [](QWidget* focus) { Press(focus, Qt::Key_Return); };
    // Five repeats, all sent once the box takes keys, so it is the repeat mark and not the timing
    // that must stop them.
    const auto heldReturn = [](QWidget* focus) {
        for (int i = 0; i < 5; ++i) Repeat(focus, Qt::Key_Return);
    };
    // Moves the focus from the default Cancel to OK; the Return after it then presses OK.
    const auto toOk = [](QWidget* focus) { Press(focus, Qt::Key_Backtab, Qt::ShiftModifier); };
    const auto escape = [](QWidget* focus) { Press(focus, Qt::Key_Escape); };
    const struct {
        const char* name;
        // The buttons, then the early keys, then the late ones. Where Return is in both lists, the
        // early one must be swallowed without harming the later one, which takes the default
        // Cancel.
        KeysAtABox keys;
        Outcome outcome;
    } cases[] = {
        {"a Return pressed as the question appears",
         {MessageButtons::OkCancelDestructive, {returnKey}, {}},
         Outcome::StillUp},
        {"the repeats of a held Return",
         {MessageButtons::OkCancelDestructive, {}, {heldReturn}},
         Outcome::StillUp},
        {"an Escape as the question appears",
         {MessageButtons::OkCancelDestructive, {escape}, {}},
         Outcome::StillUp},
        {"a deliberate Return takes the default",
         {MessageButtons::OkCancelDestructive, {returnKey}, {returnKey}},
         Outcome::Cancel},
        {"a deliberate Escape",
         {MessageButtons::OkCancelDestructive, {}, {escape}},
         Outcome::Cancel},
        {"OK chosen on purpose",
         {MessageButtons::OkCancelDestructive, {}, {toOk, returnKey}},
         Outcome::Ok},
        {"the usage notice's default stays OK",
         {MessageButtons::OkCancel, {}, {returnKey}},
         Outcome::Ok},
        {"a message is not closed by a held key",
         {MessageButtons::Ok, {}, {heldReturn}},
         Outcome::StillUp},
        {"a message closes on a deliberate Return",
         {MessageButtons::Ok, {}, {returnKey}},
         Outcome::Ok},
    };
    // Each row shows a box of its own and waits out the arming time, so the table takes a moment
    // to run.
    for (const auto& c : cases) {
        EXPECT_EQ(Answer(c.keys), c.outcome) << c.name;
    }
}
}  // namespace
