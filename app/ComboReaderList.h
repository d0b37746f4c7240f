/*
 * Adapts a drop-down list to the CReaderList interface, so that a slot scan can fill it without
 * knowing the widget.
 */
#pragma once

#include "ReaderList.h"

class CDropDownList;

// The reader scan's view of the dialog's drop-down list.
class CComboReaderList : public CReaderList {
public:
    explicit CComboReaderList(CDropDownList& dropDown) : list(dropDown) {}

    void ResetContent() override;
    void Enable(bool enabled) override;
    int AddString(const std::string& text) override;
    void SetItemData(int index, CK_SLOT_ID slotId) override;
    int GetItemHeight(int index) const override;
    void SetItemHeight(int index, int height) override;
    int GetCount() const override;
    void SetCurSel(int index) override;

private:
    // Borrowed, not owned: the drop-down list must outlive this object.
    CDropDownList& list;
};
