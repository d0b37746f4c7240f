#pragma once

#include <QTabBar>
#include <QWidget>
#include <functional>
#include <string>

// A row of tabs over a panel. A change of the selection, by the operator or the program, first
// asks selChanging, which may refuse it, and afterwards tells selChange.
class CTabControl : public QWidget {
    Q_OBJECT
public:
    explicit CTabControl(QWidget* parent = nullptr);

    int InsertItem(int index, const std::string& text);
    int GetItemCount() const { return bar->count(); }
    std::string GetItemText(int index) const { return bar->tabText(index).toStdString(); }
    int GetCurSel() const { return bar->currentIndex(); }
    // Without the button style the focused tab is the selected one.
    int GetCurFocus() const { return GetCurSel(); }
    // Moves the selection with both notifications; false when it was refused or is out of range.
    bool SetCurFocus(int index);
    // The page step steps away, wrapping round, as Ctrl+Tab and Ctrl+PgDn (+1) and their
    // Shift and PgUp forms (-1) do from anywhere in the window.
    void StepPage(int step);
    // Moves the selection silently.
    void SetCurSel(int index);
    // Where tab index is drawn, in this control's coordinates.
    QRect TabRect(int index) const { return bar->tabRect(index).translated(bar->pos()); }
    QTabBar* Bar() const { return bar; }

    std::function<bool()> selChanging;  // true refuses the change
    std::function<void()> selChange;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QTabBar* bar;
};
