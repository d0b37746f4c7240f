#include "DropDownList.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QWheelEvent>

namespace {

constexpr int ITEM_DATA_ROLE = Qt::UserRole + 1;

}  // namespace

CDropDownList::CDropDownList(bool sortedList, QWidget* parent)
    : QComboBox(parent), sorted(sortedList) {}

int CDropDownList::AddString(const std::string& text) {
    // Texts from fixed-width fields come padded with blanks, which a screen reader would read
    // out as part of the entry's name.
    QString entry = QString::fromStdString(text);
    while (entry.endsWith(' ')) entry.chop(1);
    int index = count();
    if (sorted) {
        // Entries of equal text keep the order they came in.
        index = 0;
        while (index < count() &&
               QString::compare(itemText(index), entry, Qt::CaseInsensitive) <= 0) {
            ++index;
        }
    }
    const QSignalBlocker quiet(this);
    insertItem(index, entry);
    return index;
}

void CDropDownList::SetItemData(int index, quint64 value) {
    setItemData(index, QVariant::fromValue(value), ITEM_DATA_ROLE);
}

quint64 CDropDownList::GetItemData(int index) const {
    return itemData(index, ITEM_DATA_ROLE).toULongLong();
}

void CDropDownList::SetCurSel(int index) {
    const QSignalBlocker quiet(this);
    setCurrentIndex(index);
}

void CDropDownList::showPopup() {
    QWidget* container = view()->window();
    container->removeEventFilter(this);
    container->installEventFilter(this);
    popupOpen = true;
    QComboBox::showPopup();
}

bool CDropDownList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && popupOpen && watched == view()->window()) {
        popupOpen = false;
        // The list hides before the chosen entry becomes the selection; say so once it has.
        QMetaObject::invokeMethod(this, &CDropDownList::closeUp, Qt::QueuedConnection);
    }
    return QComboBox::eventFilter(watched, event);
}

template <typename Handle>
void CDropDownList::TellClosedChange(Handle handle) {
    const int before = currentIndex();
    handle();
    if (!popupOpen && currentIndex() != before) emit closedChange();
}

void CDropDownList::keyPressEvent(QKeyEvent* event) {
    TellClosedChange([&] { QComboBox::keyPressEvent(event); });
}

void CDropDownList::wheelEvent(QWheelEvent* event) {
    TellClosedChange([&] { QComboBox::wheelEvent(event); });
}
