#pragma once

#include <QToolButton>
#include <QWidget>
#include <functional>

class QLineEdit;

// An arrow pair that steps a position within a range and shows it in its buddy edit. The range
// may run backwards (minimum above maximum): the up arrow then lowers the number. Before each
// step deltaPos is asked, and may refuse the step.
class CUpDownControl : public QWidget {
    Q_OBJECT
public:
    explicit CUpDownControl(QWidget* parent = nullptr);

    void SetBuddy(QLineEdit* edit) { buddy = edit; }
    void SetBase(int numberBase) { base = numberBase; }
    // The packed form: high word the minimum, low word the maximum position.
    void SetRange(std::uint32_t packed);
    void SetRange32(int minimum, int maximum);
    int Minimum() const { return minimum; }
    int Maximum() const { return maximum; }
    // Sets the position and the buddy's text without asking deltaPos.
    void SetPos(int position);
    int GetPos() const;

    // The arrows as the operator clicks them.
    void StepUp() { Step(+1); }
    void StepDown() { Step(-1); }
    QToolButton* UpArrow() const { return up; }
    QToolButton* DownArrow() const { return down; }

    std::function<bool(int pos, int delta)> deltaPos;  // true refuses the step

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Step(int direction);
    void ShowInBuddy();
    // Names the arrows after the control's own name, as it is when the range is set.
    void NameArrows();

    QToolButton* up;
    QToolButton* down;
    QLineEdit* buddy = nullptr;
    int base = 10;
    int minimum = 0;
    int maximum = 100;
    int position = 0;
};
