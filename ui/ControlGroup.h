#pragma once

class QWidget;

// Up to three windows shown or hidden together from three flags: a success window while the
// group is active, visited and not in error; an error window and its text while it is active and
// in error. The windows belong to the dialog; the group only refers to them.
class CControlGroup {
public:
    CControlGroup() = default;
    virtual ~CControlGroup() = default;
    CControlGroup(const CControlGroup&) = default;
    CControlGroup& operator=(const CControlGroup&) = default;

    void SetWindows(QWidget* okWindow, QWidget* errorWindow, QWidget* errorText);
    // Every setter refreshes, also when the value does not change.
    void SetActive(bool on);
    void SetVisited(bool on);
    void SetError(bool on);
    void Refresh();

    bool IsVisited() const { return visited; }
    bool IsInError() const { return inError; }

private:
    QWidget* okWindow = nullptr;
    QWidget* errorWindow = nullptr;
    QWidget* errorText = nullptr;
    bool active = true;
    bool visited = false;
    bool inError = false;
};
