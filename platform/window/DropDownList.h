#pragma once

#include <QComboBox>
#include <string>

// A drop-down list that can keep its entries sorted by text, holds a number per entry, and says
// closeUp every time its list closes, whether or not the selection changed, and closedChange
// when a key or the wheel changes the selection while the list is closed.
class CDropDownList : public QComboBox {
    Q_OBJECT
public:
    static constexpr int NO_ENTRY = -1;

    explicit CDropDownList(bool sorted, QWidget* parent = nullptr);

    // The new entry's index in sort order.
    int AddString(const std::string& text);
    void ResetContent() { clear(); }
    void SetItemData(int index, quint64 value);
    quint64 GetItemData(int index) const;
    std::string GetItemText(int index) const { return itemText(index).toStdString(); }
    int GetCount() const { return count(); }
    int GetCurSel() const { return currentIndex(); }
    void SetCurSel(int index);

    void showPopup() override;

signals:
    void closeUp();
    void closedChange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Runs the toolkit's handling and says closedChange when it moved the selection.
    template <typename Handle>
    void TellClosedChange(Handle handle);

    bool sorted;
    bool popupOpen = false;
};
