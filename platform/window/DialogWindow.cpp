/*
 * Turns a dialog template into real widgets, then gives the rest of the program access to them by
 * control id. Construction creates, places and names the controls and fills the id map; the
 * lookups, text access and On... registrations go through that map, so an id the dialog lacks is
 * quietly ignored. Handlers and timer ticks run through one guard, which drops them while
 * notifications are muted and turns a thrown standard exception into a report. Handlers can be
 * registered only after construction, when the widgets exist.
 */
#include "DialogWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QTimerEvent>
#include <exception>

#include "CheckBox.h"
#include "DropDownList.h"
#include "Edit.h"
#include "TabControl.h"
#include "UpDownControl.h"

namespace {

// The system's sans-serif face stands in for the templates' "MS Sans Serif".
QFont DialogFont(const DialogTemplate& dialogTemplate) {
    // The dialog units are measured from this same font, so the layout and the text drawn in it
    // scale together.
    QFont font(QStringLiteral("Sans Serif"), dialogTemplate.pointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Right alignment wins if a template sets both styles. Create tests the styles in the same order
// when it widens a label.
Qt::Alignment StaticAlignment(const ControlTemplate& control) {
    const Qt::Alignment horizontal = control.Has(SS_RIGHT)    ? Qt::AlignRight
                                     : control.Has(SS_CENTER) ? Qt::AlignHCenter
                                                              : Qt::AlignLeft;
    return horizontal | Qt::AlignTop;
}

QWidget* CreateStatic(const ControlTemplate& control, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(control.text), parent);
    // By default a label guesses whether its text is markup; plain text shows characters such as
    // angle brackets as they are.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(StaticAlignment(control));
    // Room for a second line means the text may wrap, as the platform's static text does.
    label->setWordWrap(control.cy >= 16);
    return label;
}

QWidget* CreateBitmap(const ControlTemplate& control, const BitmapSource& bitmaps,
                      QWidget* parent) {
    auto* label = new QLabel(parent);
    // Calling an empty std::function would throw, so a dialog built without a picture source gets
    // a null pixmap instead.
    label->setPixmap(bitmaps ? bitmaps(control.bitmapId) : QPixmap());
    label->setAccessibleName(QString::fromStdString(control.text));
    if (control.Has(SS_SUNKEN)) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Create reads this frame back through frameWidth, so the picture is not cut by its
        // border.
        label->setLineWidth(1);
    }
    return label;
}

QWidget* CreateEdit(const ControlTemplate& control, QWidget* parent) {
    auto* edit = new CEdit(parent);
    edit->setFrame(control.Has(WS_BORDER));
    edit->SetNumeric(control.Has(ES_NUMBER));
    edit->setReadOnly(control.Has(ES_READONLY));
    if (control.Has(ES_PASSWORD)) edit->setEchoMode(QLineEdit::Password);
    edit->setText(QString::fromStdString(control.text));
    return edit;
}

}  // namespace

// The template is kept by reference, so it must outlive the window. The picture source is used
// only during construction.
CDialogWindow::CDialogWindow(const DialogTemplate& layout, const BitmapSource& bitmaps,
                             QWidget* parent)
    : QDialog(parent), dialogTemplate(layout), units(DialogFont(layout)) {
    // Set before any control is created: Create asks labels and drop-down lists for their size
    // hints, which depend on the font they inherit from the dialog.
    setFont(DialogFont(dialogTemplate));
    setWindowTitle(QString::fromStdString(dialogTemplate.caption));
    // CustomizeWindowHint switches off the default decorations, which leaves just the ones listed
    // here.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (dialogTemplate.minimizeBox) flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);
    // The controls have absolute places and no layout to move them, so the size is fixed. With a
    // base width of 7, a dialog 200 units wide gets (200 * 7 + 2) / 4 = 350 pixels.
    setFixedSize(units.X(dialogTemplate.cx), units.Y(dialogTemplate.cy));

    std::vector<QWidget*> created;
    // One entry is pushed per template control, in template order, because NameFieldsByLabels
    // pairs the two lists by index. If an id occurs twice, the map keeps the later widget.
    for (const auto& control : dialogTemplate.controls) {
        QWidget* widget = Create(control, bitmaps);
        created.push_back(widget);
        if (control.id != ID_NONE) items[control.id] = widget;
    }
    NameFieldsByLabels(created);
    // The panel of a tab control lies under the controls drawn on it.
    for (const auto& [id, widget] : items) {
        if (qobject_cast<CTabControl*>(widget) != nullptr) widget->lower();
    }
}

CDialogWindow::~CDialogWindow() = default;

// Makes the widget for the control's class, then applies what the classes share: place, focus
// policy, click filter and state. The dialog is the parent and deletes the widget, so the raw
// pointers in the map own nothing.
QWidget* CDialogWindow::Create(const ControlTemplate& control, const BitmapSource& bitmaps) {
    QWidget* widget = nullptr;
    const QString text = QString::fromStdString(control.text);
    switch (control.controlClass) {
        case ControlClass::Static:
            widget = CreateStatic(control, this);
            break;
        case ControlClass::Bitmap:
            widget = CreateBitmap(control, bitmaps, this);
            break;
        case ControlClass::Edit:
            widget = CreateEdit(control, this);
            break;
        case ControlClass::Button: {
            auto* button = new QPushButton(text, this);
            button->setDefault(control.Has(BS_DEFPUSHBUTTON));
            // OK and Cancel are wired directly, not through Guarded, so muting does not hold them
            // back. Being connected first, they run before a handler added by OnClicked; an
            // overridden accept or reject is the one called.
            if (control.id == IDOK) connect(button, &QPushButton::clicked, this, &QDialog::accept);
            if (control.id == IDCANCEL) {
                connect(button, &QPushButton::clicked, this, &QDialog::reject);
            }
            widget = button;
            break;
        }
        case ControlClass::CheckBox:
            widget = new CCheckBox(text, this);
            break;
        case ControlClass::ComboBox:
            widget = new CDropDownList(control.Has(CBS_SORT), this);
            break;
        case ControlClass::UpDown:
            widget = new CUpDownControl(this);
            break;
        case ControlClass::TabControl:
            widget = new CTabControl(this);
            break;
    }

    QRect place = units.Map(control.x, control.y, control.cx, control.cy);
    if (control.controlClass == ControlClass::Bitmap) {
        // A picture control takes the size of its picture.
        const auto* label = static_cast<QLabel*>(widget);
        // The template's cx and cy are ignored here. A 32 by 32 picture in a one-pixel sunken
        // frame gets 34 by 34; a null picture shrinks to its frame.
        const int frame = 2 * label->frameWidth();
        place.setSize(label->pixmap().deviceIndependentSize().toSize() + QSize(frame, frame));
    } else if (auto* label = qobject_cast<QLabel*>(widget); label && !label->wordWrap()) {
        // A face wider than the template's font must not cut a line of text: the label grows
        // away from its aligned edge.
        const int excess = label->sizeHint().width() - place.width();
        if (excess > 0) {
            // With an excess of 11 pixels, right-aligned text moves its left edge by 11, centered
            // text moves the left by 5 and the right by 6, and left-aligned text moves its right
            // edge by 11.
            const int shift = control.Has(SS_RIGHT)    ? excess
                              : control.Has(SS_CENTER) ? excess / 2
                                                       : 0;
            place.adjust(-shift, 0, excess - shift, 0);
        }
    } else if (control.controlClass == ControlClass::ComboBox) {
        // The template's height is that of the dropped list; the field has the font's height.
        place.setHeight(widget->sizeHint().height());
    }
    widget->setGeometry(place);
    // Without the tab stop the control is skipped by the Tab key but can still be clicked into.
    // Widgets that take no focus, such as labels, must stay that way.
    if (!control.Has(WS_TABSTOP) && widget->focusPolicy() != Qt::NoFocus) {
        widget->setFocusPolicy(Qt::ClickFocus);
    }
    // eventFilter needs to see a mouse press before the button does.
    if (qobject_cast<QAbstractButton*>(widget) != nullptr) widget->installEventFilter(this);
    widget->setEnabled(!control.Has(WS_DISABLED));
    // An explicit hide is what IsItemShown later reads, even before the dialog itself is shown.
    widget->setVisible(!control.Has(WS_HIDDEN));
    return widget;
}

void CDialogWindow::NameFieldsByLabels(const std::vector<QWidget*>& created) {
    // A label names the field that follows it in the template, as the platform's mnemonics bind,
    // whether or not either has an id; an up-down control takes the name of the field before it,
    // its buddy.
    QLabel* label = nullptr;
    QString lastName;
    for (std::size_t i = 0; i < created.size(); ++i) {
        const ControlTemplate& control = dialogTemplate.controls[i];
        QWidget* widget = created[i];
        switch (control.controlClass) {
            case ControlClass::Static:
                // Of several labels in a row, the last one before the field names it.
                label = qobject_cast<QLabel*>(widget);
                break;
            case ControlClass::Edit:
            case ControlClass::ComboBox:
                // Cleared first, so that an up-down after an unlabelled field does not inherit the
                // name of an earlier one.
                lastName.clear();
                if (label != nullptr && !label->text().isEmpty()) {
                    // With a buddy set, an ampersand in the label's text becomes a keyboard
                    // shortcut that moves the focus to the field.
                    label->setBuddy(widget);
                    // "&Port: " becomes "Port: ", then "Port:", and finally "Port". Trimming comes
                    // first so that the colon is at the end when it is tested.
                    lastName = label->text().remove('&').trimmed();
                    if (lastName.endsWith(':')) lastName.chop(1);
                    widget->setAccessibleName(lastName);
                }
                // A label is used up by one field; the next field needs its own.
                label = nullptr;
                break;
            case ControlClass::UpDown:
                widget->setAccessibleName(lastName);
                break;
            default:
                // Any other control between a label and a field breaks the pairing.
                label = nullptr;
                break;
        }
    }
}

// ID_NONE is not stored in the map, so controls without an id cannot be reached here.
QWidget* CDialogWindow::Item(int id) const {
    auto it = items.find(id);
    return it == items.end() ? nullptr : it->second;
}

// The cast gives null both for an unknown id and for a control of another class, so callers must
// check the result.
template <typename T>
T* CDialogWindow::Typed(int id) const {
    return qobject_cast<T*>(Item(id));
}

CEdit* CDialogWindow::Edit(int id) const {
    return Typed<CEdit>(id);
}
CCheckBox* CDialogWindow::CheckBox(int id) const {
    return Typed<CCheckBox>(id);
}
CDropDownList* CDialogWindow::ComboBox(int id) const {
    return Typed<CDropDownList>(id);
}
CUpDownControl* CDialogWindow::UpDown(int id) const {
    return Typed<CUpDownControl>(id);
}
CTabControl* CDialogWindow::Tab(int id) const {
    return Typed<CTabControl>(id);
}
QPushButton* CDialogWindow::Button(int id) const {
    return Typed<QPushButton>(id);
}
QLabel* CDialogWindow::Static(int id) const {
    // Picture controls are labels too, so this finds them as well.
    return Typed<QLabel>(id);
}

void CDialogWindow::ShowItem(int id, bool show) const {
    if (QWidget* widget = Item(id)) widget->setVisible(show);
}

void CDialogWindow::EnableItem(int id, bool enable) const {
    if (QWidget* widget = Item(id)) widget->setEnabled(enable);
}

bool CDialogWindow::IsItemShown(int id) const {
    const QWidget* widget = Item(id);
    // isVisible would be false for every control until the dialog is on screen; isHidden reflects
    // the control's own setting.
    return widget != nullptr && !widget->isHidden();
}

bool CDialogWindow::IsItemEnabled(int id) const {
    const QWidget* widget = Item(id);
    // Unlike the shown state, this also depends on the parent: a disabled dialog makes its
    // controls report disabled.
    return widget != nullptr && widget->isEnabled();
}

// Drop-down lists and other classes are left untouched. A changed edit text sends textChanged, so
// an OnEditChange handler runs unless notifications are muted. A label keeps the size worked out
// at construction, however long the new text is.
void CDialogWindow::SetItemText(int id, const std::string& text) const {
    const QString value = QString::fromStdString(text);
    QWidget* widget = Item(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    }
}

std::string CDialogWindow::GetItemText(int id) const {
    QWidget* widget = Item(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text().toStdString();
    }
    return {};
}

void CDialogWindow::SetFocusTo(int id) const {
    // CEdit does not filter out this focus reason, so moving the focus away from an edit can run
    // its OnKillFocus handler.
    if (QWidget* widget = Item(id)) widget->setFocus(Qt::OtherFocusReason);
}

// Muting is tested when the notification arrives, not when the handler is registered, and a muted
// one is dropped rather than delivered later. Only exceptions derived from std::exception are
// caught.
std::function<void()> CDialogWindow::Guarded(std::function<void()> handler) {
    return [this, handler = std::move(handler)] {
        if (NotificationsMuted()) return;
        try {
            handler();
        } catch (const std::exception& failure) {
            ReportHandlerFailure(failure.what());
        }
    };
}

void CDialogWindow::OnClicked(int id, std::function<void()> handler) {
    if (auto* button = qobject_cast<QAbstractButton*>(Item(id))) {
        // Signal connections add up: registering a second handler for the same id runs both. The
        // tab and up-down handlers below are stored in a single slot, so there a new one replaces
        // the old.
        connect(button, &QAbstractButton::clicked, this, Guarded(std::move(handler)));
    }
}

void CDialogWindow::OnEditChange(int id, std::function<void()> handler) {
    if (CEdit* edit = Edit(id)) {
        connect(edit, &QLineEdit::textChanged, this, Guarded(std::move(handler)));
    }
}

void CDialogWindow::OnKillFocus(int id, std::function<void()> handler) {
    if (CEdit* edit = Edit(id)) connect(edit, &CEdit::killFocus, this, Guarded(std::move(handler)));
}

void CDialogWindow::OnCloseUp(int id, std::function<void()> handler) {
    if (CDropDownList* list = ComboBox(id)) {
        connect(list, &CDropDownList::closeUp, this, Guarded(std::move(handler)));
    }
}

void CDialogWindow::OnClosedChange(int id, std::function<void()> handler) {
    if (CDropDownList* list = ComboBox(id)) {
        connect(list, &CDropDownList::closedChange, this, Guarded(std::move(handler)));
    }
}

void CDialogWindow::OnTabChanging(int id, std::function<bool()> handler) {
    if (CTabControl* tab = Tab(id)) {
        tab->selChanging = [this, handler = std::move(handler)] {
            // Guarded returns nothing, so the answer comes back through this variable. It stays
            // false when the handler is muted or throws, which lets the tab change go ahead. The
            // reference capture holds because the guarded call runs at once.
            bool refuse = false;
            Guarded([&] { refuse = handler(); })();
            return refuse;
        };
    }
}

void CDialogWindow::OnTabChange(int id, std::function<void()> handler) {
    if (CTabControl* tab = Tab(id)) tab->selChange = Guarded(std::move(handler));
}

void CDialogWindow::OnDeltaPos(int id, std::function<bool(int, int)> handler) {
    if (CUpDownControl* upDown = UpDown(id)) {
        upDown->deltaPos = [this, handler = std::move(handler)](int pos, int delta) {
            // As with the tabs, a muted or throwing handler does not refuse the step.
            bool refuse = false;
            Guarded([&] { refuse = handler(pos, delta); })();
            return refuse;
        };
    }
}

void CDialogWindow::SetTimer(int timerId, int milliseconds) {
    // Restarting a number replaces its timer: after 500 ms and then 2000 ms for the same number,
    // just the second one runs. Qt's timer repeats, so a one-shot use has to call KillTimer from
    // OnTimer.
    KillTimer(timerId);
    timers[timerId] = startTimer(milliseconds);
}

void CDialogWindow::KillTimer(int timerId) {
    auto it = timers.find(timerId);
    if (it == timers.end()) return;
    killTimer(it->second);
    timers.erase(it);
}

void CDialogWindow::OnTimer(int) {}

// The text belongs to the exception being handled, so an override that wants to keep it must copy
// it.
void CDialogWindow::ReportHandlerFailure(const char* what) {
    qWarning("A handler failed: %s", what);
}

void CDialogWindow::PostClose() {
    // Queued, so the reject comes from the event loop and not from inside the handler that asked
    // for it.
    QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
}

bool CDialogWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // Presses sent by the program itself pass through. The second press of a double click arrives
    // as its own event type and needs the same check.
    if ((type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) ||
        !event->spontaneous()) {
        return false;
    }
    auto* button = qobject_cast<QAbstractButton*>(watched);
    // The click took the focus first; a field that refused to be left (its read failed and its
    // message is answered by now) has it back, and the click must not go on to press the
    // button, whose release went to the message box. The window's own focus is asked: right
    // after the box, the window may not be active again yet.
    const QWidget* focus = button != nullptr ? button->window()->focusWidget() : nullptr;
    // After a normal click the focus is on the button and the press goes on. If it is still on an
    // edit, returning true swallows the press. A button that takes no focus by clicking is let
    // through, since the focus is rightly elsewhere.
    return button != nullptr && (button->focusPolicy() & Qt::ClickFocus) != 0 && focus != nullptr &&
           focus != button;
}

void CDialogWindow::timerEvent(QTimerEvent* event) {
    for (const auto& [number, qtId] : timers) {
        if (qtId == event->timerId()) {
            // A copy is needed because number refers into the map, and KillTimer would erase that
            // entry while OnTimer still runs.
            const int timerId = number;  // the handler may kill the timer
            Guarded([this, timerId] { OnTimer(timerId); })();
            // The loop must not continue after the handler, which may have changed the map being
            // walked.
            return;
        }
    }
    QDialog::timerEvent(event);
}
