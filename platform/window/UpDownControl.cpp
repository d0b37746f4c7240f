#include "UpDownControl.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <algorithm>

CUpDownControl::CUpDownControl(QWidget* parent)
    : QWidget(parent), up(new QToolButton(this)), down(new QToolButton(this)) {
    for (QToolButton* arrow : {up, down}) {
        arrow->setArrowType(arrow == up ? Qt::UpArrow : Qt::DownArrow);
        arrow->setAutoRepeat(true);
        arrow->setFocusPolicy(Qt::NoFocus);
    }
    // The keyboard steps the number with the arrow keys once Tab has reached the control; a click
    // on an arrow leaves the focus where it was, so the field being edited is not left.
    setFocusPolicy(Qt::TabFocus);
    NameArrows();
    connect(up, &QToolButton::clicked, this, &CUpDownControl::StepUp);
    connect(down, &QToolButton::clicked, this, &CUpDownControl::StepDown);
}

void CUpDownControl::paintEvent(QPaintEvent* /*event*/) {
    if (!hasFocus()) return;
    // The arrows take no focus themselves, so the control shows where the keyboard is.
    QStylePainter painter(this);
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, frame);
}

void CUpDownControl::SetRange(std::uint32_t packed) {
    SetRange32(static_cast<std::int16_t>(packed >> 16), static_cast<std::int16_t>(packed & 0xFFFF));
}

void CUpDownControl::SetRange32(int low, int high) {
    minimum = low;
    maximum = high;
    NameArrows();
}

void CUpDownControl::NameArrows() {
    // Named for what they do: with a backwards range the up arrow lowers the number.
    const bool backwards = maximum < minimum;
    const QString subject = accessibleName();
    const QString lower = QStringLiteral("Decrease %1").arg(subject).trimmed();
    const QString raise = QStringLiteral("Increase %1").arg(subject).trimmed();
    up->setAccessibleName(backwards ? lower : raise);
    down->setAccessibleName(backwards ? raise : lower);
}

void CUpDownControl::SetPos(int newPosition) {
    position = std::clamp(newPosition, std::min(minimum, maximum), std::max(minimum, maximum));
    ShowInBuddy();
}

int CUpDownControl::GetPos() const {
    if (buddy == nullptr) return position;
    bool ok = false;
    const int shown = buddy->text().trimmed().toInt(&ok, base);
    return ok ? shown : position;
}

void CUpDownControl::Step(int direction) {
    // The buddy's text is the position, as the program may have written it directly.
    position = GetPos();
    const int delta = maximum < minimum ? -direction : direction;
    if (deltaPos && deltaPos(position, delta)) return;
    const int next =
        std::clamp(position + delta, std::min(minimum, maximum), std::max(minimum, maximum));
    if (next == position) return;
    position = next;
    ShowInBuddy();
}

void CUpDownControl::ShowInBuddy() {
    if (buddy != nullptr) buddy->setText(QString::number(position, base));
}

void CUpDownControl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up) {
        StepUp();
    } else if (event->key() == Qt::Key_Down) {
        StepDown();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void CUpDownControl::resizeEvent(QResizeEvent*) {
    const int half = height() / 2;
    up->setGeometry(0, 0, width(), half);
    down->setGeometry(0, half, width(), height() - half);
}
