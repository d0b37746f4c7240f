#pragma once

#include <QCheckBox>

// A check box that does not toggle itself when clicked: its handler sets the state.
class CCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CCheckBox(const QString& text, QWidget* parent = nullptr);

    // 0 clear, 1 checked, 2 indeterminate.
    void SetCheck(int state);
    int GetCheck() const;

protected:
    void nextCheckState() override {}
};
