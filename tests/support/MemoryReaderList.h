/*
 * Keeps the rows of a reader list in a sorted vector, so that code written against CReaderList can
 * run without a window. AddString finds the row and answers its index, which the caller then hands
 * to SetItemData and SetItemHeight. That index holds only until a later AddString puts a row
 * before it or ResetContent empties the list. The state is public for a test to read, or to set up
 * a failure with failAdds.
 */
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "ReaderList.h"

// The reader drop-down in memory, sorted by text as the real list sorts.
class CMemoryReaderList : public CReaderList {
public:
    struct Entry {
        std::string text;
        CK_SLOT_ID slotId = 0;
        int height = 0;
    };

    void ResetContent() override {
        entries.clear();
        selected = -1;
    }
    void Enable(bool on) override { enabled = on; }
    int AddString(const std::string& text) override {
        if (failAdds) return LIST_ERROR;
        // Equal texts keep the order in which they were added: "B" added to A, B, C goes in at
        // index 2, behind the first "B".
        auto pos =
            std::upper_bound(entries.begin(), entries.end(), text,
                             [](const std::string& t, const Entry& e) { return t < e.text; });
        const auto inserted = entries.insert(pos, Entry{text, 0, 0});
        return static_cast<int>(inserted - entries.begin());
    }
    void SetItemData(int index, CK_SLOT_ID slotId) override { At(index).slotId = slotId; }
    int GetItemHeight(int index) const override {
        return index == SELECTION_FIELD ? selectionHeight : entries.at(Index(index)).height;
    }
    void SetItemHeight(int index, int height) override { At(index).height = height; }
    int GetCount() const override { return static_cast<int>(entries.size()); }
    void SetCurSel(int index) override { selected = index; }

    std::vector<Entry> entries;
    bool enabled = true;
    int selected = -1;
    int selectionHeight = 17;
    bool failAdds = false;

private:
    // A negative index throws here as it would past the end.
    static std::size_t Index(int index) {
        return index < 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(index);
    }
    Entry& At(int index) { return entries.at(Index(index)); }
};
