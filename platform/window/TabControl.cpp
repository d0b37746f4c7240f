#include "TabControl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QShortcut>
#include <QStyleOptionFocusRect>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>

namespace {

constexpr int FOCUS_INSET = 3;

// The keys that turn the pages from anywhere in the window, and their direction.
struct PageKey {
    QKeyCombination keys;
    int step;
};
const PageKey PAGE_KEYS[] = {
    {Qt::CTRL | Qt::Key_Tab, +1},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_Tab, -1},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, -1},
    {Qt::CTRL | Qt::Key_PageDown, +1},
    {Qt::CTRL | Qt::Key_PageUp, -1},
};

// Tabs as wide as their caption plus an average character on each side, as the platform sizes
// them; the style's own padding would push the last tabs off the control.
class CCompactTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override {
        const QFontMetrics metrics(font());
        const int padding = metrics.averageCharWidth();
        const int width = metrics.horizontalAdvance(tabText(index)) + 2 * padding;
        return QSize(width, QTabBar::tabSizeHint(index).height());
    }
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

    // The style's label would take its own padding out of these narrow tabs; the caption is
    // centred as a whole, trailing blanks included.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        const auto drawTab = [&](int index) {
            QStyleOptionTab option;
            initStyleOption(&option, index);
            painter.drawControl(QStyle::CE_TabBarTabShape, option);
            painter.setPen(option.palette.color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                                QPalette::WindowText));
            painter.drawText(option.rect, Qt::AlignCenter, tabText(index));
            if (index == currentIndex() && hasFocus()) {
                QStyleOptionFocusRect focus;
                focus.initFrom(this);
                focus.rect =
                    option.rect.adjusted(FOCUS_INSET, FOCUS_INSET, -FOCUS_INSET, -FOCUS_INSET);
                painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
            }
        };
        for (int index = 0; index < count(); ++index) {
            if (index != currentIndex()) drawTab(index);
        }
        if (currentIndex() >= 0) drawTab(currentIndex());
    }
};

}  // namespace

CTabControl::CTabControl(QWidget* parent) : QWidget(parent), bar(new CCompactTabBar(this)) {
    bar->setExpanding(false);
    bar->setDrawBase(false);
    bar->setUsesScrollButtons(false);
    bar->setElideMode(Qt::ElideNone);
    // A click on a tab leaves the focus where it is, so the field being edited is read by the
    // change itself and not by its own focus loss first.
    bar->setFocusPolicy(Qt::TabFocus);
    bar->installEventFilter(this);
    for (const PageKey& pageKey : PAGE_KEYS) {
        auto* shortcut = new QShortcut(QKeySequence(pageKey.keys), this);
        shortcut->setContext(Qt::WindowShortcut);
        const int step = pageKey.step;
        connect(shortcut, &QShortcut::activated, this, [this, step] { StepPage(step); });
    }
}

void CTabControl::StepPage(int step) {
    const int count = bar->count();
    if (count == 0 || !isEnabled()) return;
    const QPointer<QWidget> before = QApplication::focusWidget();
    if (!SetCurFocus(((GetCurSel() + step) % count + count) % count)) return;
    // A field of the page left is hidden now; the toolkit would hand its focus to whatever
    // comes next, so it goes to the tabs instead.
    if (before == nullptr || !before->isVisible()) {
        // A move by the keyboard: the style then draws the focus.
        window()->setAttribute(Qt::WA_KeyboardFocusChange);
        bar->setFocus(Qt::TabFocusReason);
    }
}

int CTabControl::InsertItem(int index, const std::string& text) {
    const QSignalBlocker quiet(bar);
    const int at = bar->insertTab(index, QString::fromStdString(text));
    // The captions' padding is for the indicators, not for a screen reader.
    bar->setAccessibleTabName(at, QString::fromStdString(text).trimmed());
    resizeEvent(nullptr);
    return at;
}

bool CTabControl::SetCurFocus(int index) {
    if (index < 0 || index >= bar->count() || index == bar->currentIndex()) return false;
    if (selChanging && selChanging()) return false;
    const QPointer<QWidget> before = QApplication::focusWidget();
    SetCurSel(index);
    if (selChange) selChange();
    // A field of the page left is hidden now, and the toolkit handed its focus on to the next
    // control, perhaps "Close", which a Return would then press; the tabs take it instead.
    if (before != nullptr && !before->isVisible() && window()->isAncestorOf(before)) {
        bar->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

void CTabControl::SetCurSel(int index) {
    const QSignalBlocker quiet(bar);
    bar->setCurrentIndex(index);
}

bool CTabControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched != bar) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                SetCurFocus(bar->tabAt(mouse->position().toPoint()));
            }
            return true;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Left && key != Qt::Key_Right) return false;
            SetCurFocus(GetCurSel() + (key == Qt::Key_Left ? -1 : 1));
            return true;
        }
        case QEvent::Wheel:
            return true;
        default:
            return false;
    }
}

void CTabControl::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    const int top = bar->geometry().bottom() - 1;
    frame.rect = QRect(0, top, width(), height() - top);
    frame.tabBarSize = bar->size();
    frame.tabBarRect = bar->geometry();
    frame.selectedTabRect = TabRect(bar->currentIndex());
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
}

void CTabControl::resizeEvent(QResizeEvent*) {
    bar->setGeometry(2, 0, std::min(width() - 4, bar->sizeHint().width()),
                     bar->sizeHint().height());
}
