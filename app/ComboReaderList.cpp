/*
 * Forwards the reader-list calls to the drop-down list; only the item heights take a path of their
 * own, through each entry's size-hint role.
 */
#include "ComboReaderList.h"

#include <QAbstractItemView>

#include "DropDownList.h"

void CComboReaderList::ResetContent() {
    list.ResetContent();
}

void CComboReaderList::Enable(bool enabled) {
    list.setEnabled(enabled);
}

int CComboReaderList::AddString(const std::string& text) {
    return list.AddString(text);
}

void CComboReaderList::SetItemData(int index, CK_SLOT_ID slotId) {
    list.SetItemData(index, slotId);
}

int CComboReaderList::GetItemHeight(int index) const {
    // This value asks for the closed box itself, so it must be caught before index is used as a
    // row.
    if (index == SELECTION_FIELD) return list.height();
    const QSize hint = list.itemData(index, Qt::SizeHintRole).toSize();
    return hint.isValid() ? hint.height() : list.view()->sizeHintForRow(index);
}

void CComboReaderList::SetItemHeight(int index, int height) {
    // Width 0 keeps the hint valid, since QSize treats only negative sides as invalid;
    // GetItemHeight then returns this height.
    list.setItemData(index, QSize(0, height), Qt::SizeHintRole);
}

int CComboReaderList::GetCount() const {
    return list.GetCount();
}

void CComboReaderList::SetCurSel(int index) {
    list.SetCurSel(index);
}
