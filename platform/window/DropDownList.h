#pragma once

#include <QComboBox>
#include <string>

// A drop-down list that can keep its entries sorted by text, holds a number per entry, and says
// closeUp every time its list closes, whether or not the selection changed.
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool sorted;
    bool popupOpen = false;
};
