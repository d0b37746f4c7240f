#pragma once

class QWidget;

// The hourglass over the whole program while a long call blocks the window. A plain on/off
// state: turning it on twice and off once leaves it off.
class CWaitCursor {
public:
    explicit CWaitCursor(QWidget& target) : window(target) {}
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

    // Shows or removes the cursor, then repaints the window at once.
    void Set(bool on);

private:
    QWidget& window;
    bool on = false;
};
