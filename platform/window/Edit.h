#pragma once

#include <QLineEdit>

// A single-line edit that reports losing the focus to another control of its window. Losing it
// because the window itself was deactivated, or because the edit was hidden or disabled, is not
// reported: the operator has not left the field.
class CEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CEdit(QWidget* parent = nullptr);

    // Digits only, as typed or pasted.
    void SetNumeric(bool numeric);
    // Limits typing and pasting, not the text already there.
    void SetLimitText(int maxChars);

signals:
    void killFocus();

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void KeepLimit();

    int limit = 0;  // 0: no limit of the program's own
};
