#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "CheckBox.h"
#include "DataExchange.h"
#include "DropDownList.h"
#include "Edit.h"
#include "FakeTokenLibrary.h"
#include "PersonalizeDlg.h"
#include "ScriptedPrompter.h"
#include "TabControl.h"
#include "UpDownControl.h"

// Tokens of each accepted kind as the fake presents them.
inline FakeToken TokenOfKind(TokenKind kind, CK_SLOT_ID slot = 1) {
    FakeToken token;
    token.slotId = slot;
    token.description = "Reader " + std::to_string(slot);
    token.serial = "SN" + std::to_string(100000 + slot);  // all eight bytes
    token.label = "Token in slot " + std::to_string(slot);
    switch (kind) {
        case 0x01:
            token.model = "R88u";
            token.typeByte = 0xA0;
            break;
        case 0x02:
            token.typeByte = 0x50;
            break;
        case 0x06:
            token.typeByte = 0x58;
            break;
        case 0x11:
            token.model = "JZtccos";
            token.versionWord = 0x0300;
            token.typeByte = 0x30;
            break;
        default:
            break;
    }
    return token;
}

// A main dialog on the fake token library and the scripted prompter, shown on screen.
class DialogTest : public ::testing::Test {
protected:
    CFakeTokenLibrary fake;
    CScriptedPrompter prompter;
    std::unique_ptr<CPersonalizeDlg> dlg;

    void TearDown() override {
        dlg.reset();
        QTest::qWait(0);
    }

    // The token library the dialog is given; the fake unless a test chooses another.
    virtual const ZtFunctionTable* Table() const { return fake.Table(); }

    // Up to the start-up look, before the timer.
    void Open() {
        dlg = std::make_unique<CPersonalizeDlg>(Table(), prompter);
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        dlg->activateWindow();
        QTest::qWait(0);
    }

    // Through the start-up timer with OK on the usage notice: the first scan has run.
    void StartWith(std::initializer_list<FakeToken> tokens) {
        for (const auto& token : tokens) fake.AddToken(token);
        Open();
        dlg->OnTimer(CPersonalizeDlg::STARTUP_TIMER_ID);
        prompter.Reset();
    }

    void StartWithKind(TokenKind kind) { StartWith({TokenOfKind(kind)}); }

    bool Shown(int id) const { return dlg->IsItemShown(id); }
    bool Enabled(int id) const { return dlg->IsItemEnabled(id); }
    std::string Text(int id) const { return dlg->GetItemText(id); }
    CEdit& Edit(int id) const { return *dlg->Edit(id); }
    CTabControl& Tabs() const { return *dlg->Tab(IDC_TABS); }

    // The operator clicks a tab.
    void ClickTab(int page) {
        QTabBar* bar = Tabs().Bar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
    }
    // The operator replaces a field's text by typing and then leaves the field.
    void TypeInto(int id, const std::string& text) {
        CEdit& edit = Edit(id);
        edit.setFocus(Qt::MouseFocusReason);
        edit.selectAll();
        QTest::keyClick(&edit, Qt::Key_Delete);
        QTest::keyClicks(&edit, QString::fromStdString(text));
    }
    void Leave(int id) {
        Edit(id).clearFocus();
        QTest::qWait(0);
    }
    void TypeAndLeave(int id, const std::string& text) {
        TypeInto(id, text);
        Leave(id);
    }
    void ClickArrow(int spinId, bool up) {
        CUpDownControl& spin = *dlg->UpDown(spinId);
        QTest::mouseClick(up ? spin.UpArrow() : spin.DownArrow(), Qt::LeftButton);
    }
    bool TabTick(int okId) const { return Shown(okId); }
    // The operator presses a key; it goes where the keyboard's would, to the focus.
    static void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
        QTest::qWait(0);
    }
};
