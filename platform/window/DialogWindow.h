#pragma once

#include <QDialog>
#include <QPixmap>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DialogTemplate.h"
#include "DialogUnits.h"

class CCheckBox;
class CDropDownList;
class CEdit;
class CTabControl;
class CUpDownControl;
class QLabel;
class QPushButton;

// The pictures of a program's resources, by number; a null pixmap for an unknown one.
using BitmapSource = std::function<QPixmap(int bitmapId)>;

// A dialog built from a template: real widgets at the template's places, reached by control id.
// Notifications connected through On... are held back while the program writes its settings to
// the controls (MuteNotifications), so no handler sees a half-written dialog.
class CDialogWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

    CDialogWindow(const DialogTemplate& dialogTemplate, const BitmapSource& bitmaps,
                  QWidget* parent = nullptr);
    ~CDialogWindow() override;

    const DialogTemplate& Template() const { return dialogTemplate; }
    const CDialogUnits& Units() const { return units; }

    QWidget* Item(int id) const;
    CEdit* Edit(int id) const;
    CCheckBox* CheckBox(int id) const;
    CDropDownList* ComboBox(int id) const;
    CUpDownControl* UpDown(int id) const;
    CTabControl* Tab(int id) const;
    QPushButton* Button(int id) const;
    QLabel* Static(int id) const;

    void ShowItem(int id, bool show) const;
    void EnableItem(int id, bool enable) const;
    // Visible in its own right, whether or not the dialog is on screen.
    bool IsItemShown(int id) const;
    bool IsItemEnabled(int id) const;
    void SetItemText(int id, const std::string& text) const;
    std::string GetItemText(int id) const;
    void SetFocusTo(int id) const;

    void OnClicked(int id, std::function<void()> handler);
    void OnEditChange(int id, std::function<void()> handler);
    void OnKillFocus(int id, std::function<void()> handler);
    void OnCloseUp(int id, std::function<void()> handler);
    // A drop-down list's selection changed by key or wheel while its list is closed.
    void OnClosedChange(int id, std::function<void()> handler);
    // true from the handler refuses the change or step.
    void OnTabChanging(int id, std::function<bool()> handler);
    void OnTabChange(int id, std::function<void()> handler);
    void OnDeltaPos(int id, std::function<bool(int pos, int delta)> handler);

    // A numbered one-shot or periodic timer of this window; OnTimer gets the number.
    void SetTimer(int timerId, int milliseconds);
    void KillTimer(int timerId);
    virtual void OnTimer(int timerId);
    // A handler that threw: the dialog says so instead of ending the program.
    virtual void ReportHandlerFailure(const char* what);
    // Closes the dialog with the cancel result once the current handler has returned.
    void PostClose();

    // While one of these lives, connected notifications are not delivered.
    class CMuteNotifications {
    public:
        explicit CMuteNotifications(CDialogWindow& dialog) : window(dialog) { ++window.muted; }
        ~CMuteNotifications() { --window.muted; }
        CMuteNotifications(const CMuteNotifications&) = delete;
        CMuteNotifications& operator=(const CMuteNotifications&) = delete;

    private:
        CDialogWindow& window;
    };
    bool NotificationsMuted() const { return muted > 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void NameFieldsByLabels(const std::vector<QWidget*>& created);
    QWidget* Create(const ControlTemplate& control, const BitmapSource& bitmaps);
    std::function<void()> Guarded(std::function<void()> handler);
    template <typename T>
    T* Typed(int id) const;

    const DialogTemplate& dialogTemplate;
    CDialogUnits units;
    std::map<int, QWidget*> items;
    std::map<int, int> timers;  // the window's number to Qt's timer id
    int muted = 0;
};
