#pragma once

#include <string>

#include "Cryptoki.h"

// The reader drop-down as the scan sees it: a sorted list of entries, each with a slot id.
class CReaderList {
public:
    static constexpr int LIST_ERROR = -1;
    static constexpr int SELECTION_FIELD = -1;

    virtual ~CReaderList() = default;
    virtual void ResetContent() = 0;
    virtual void Enable(bool enabled) = 0;
    // The index of the new entry in sort order, or LIST_ERROR.
    virtual int AddString(const std::string& text) = 0;
    virtual void SetItemData(int index, CK_SLOT_ID slotId) = 0;
    // SELECTION_FIELD asks for the height of the selection field.
    virtual int GetItemHeight(int index) const = 0;
    virtual void SetItemHeight(int index, int height) = 0;
    virtual int GetCount() const = 0;
    virtual void SetCurSel(int index) = 0;
};
