#include "MessageBoxPrompter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <algorithm>

namespace {

QMessageBox::Icon BoxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Question:
            return QMessageBox::Question;
        default:
            return QMessageBox::Warning;
    }
}

// The file dialog stores its history and last folder in the user's configuration whenever it
// closes, and nothing turns that off; the program writes nothing but the token, so the user's
// native settings are pointed below a file, where no folder or file can be made.
void KeepSettingsUnwritten() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStringLiteral("/dev/null/mintrova-keeps-no-settings"));
}

// The platform's dialog appends the default extension as given, and a file system that tells
// case apart then misses "name.p12" for "P12". A typed name without an extension is resolved
// here first; without a match the dialog reports the name with the extension as not found.
class CKeyFileDialog : public QFileDialog {
public:
    CKeyFileDialog(QWidget* owner, const QString& title, QString defaultExtension)
        : QFileDialog(owner, title), extension(std::move(defaultExtension)) {}

    void accept() override {
        auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = name != nullptr ? name->text().trimmed() : QString();
        const QFileInfo typedPath(directory(), typed);
        if (!extension.isEmpty() && !typed.isEmpty() && typedPath.suffix().isEmpty() &&
            !typedPath.isDir()) {
            const QString found = CMessageBoxPrompter::WithDefaultExtension(
                typedPath.dir(), typedPath.fileName(), extension);
            if (!found.isEmpty()) name->setText(typedPath.dir().filePath(found));
        }
        QFileDialog::accept();
    }

private:
    QString extension;
};

// Without a window manager nobody hands the keyboard back to the window under a closed box;
// the owner takes it back itself, so the operator's next key reaches it.
class CGiveBackActivation {
public:
    explicit CGiveBackActivation(QWidget* boxOwner) : owner(boxOwner) {}
    ~CGiveBackActivation() {
        if (owner != nullptr && owner->isVisible()) owner->activateWindow();
    }
    CGiveBackActivation(const CGiveBackActivation&) = delete;
    CGiveBackActivation& operator=(const CGiveBackActivation&) = delete;
    QWidget* Owner() const { return owner; }

private:
    QPointer<QWidget> owner;
};

// Keys answer a box only when they were pressed for it: an auto-repeat of a held key, or a key
// that comes within the arming time of the box appearing (typed ahead while the program was
// busy, or bounced), is dropped.
class CDeliberateKeysOnly : public QObject {
public:
    explicit CDeliberateKeysOnly(QWidget& guardedBox) : box(guardedBox) {
        box.installEventFilter(this);
        qApp->installEventFilter(this);
    }
    ~CDeliberateKeysOnly() override { qApp->removeEventFilter(this); }
    CDeliberateKeysOnly(const CDeliberateKeysOnly&) = delete;
    CDeliberateKeysOnly& operator=(const CDeliberateKeysOnly&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &box && event->type() == QEvent::Show) shown.start();
        if (event->type() != QEvent::KeyPress) return false;
        auto* target = qobject_cast<QWidget*>(watched);
        if (target == nullptr || target->window() != &box) return false;
        const bool armed = shown.isValid() && shown.elapsed() >= CMessageBoxPrompter::KEY_ARMING_MS;
        return static_cast<QKeyEvent*>(event)->isAutoRepeat() || !armed;
    }

private:
    QWidget& box;
    QElapsedTimer shown;
};

// The box wraps a long text to a width of its own choosing, and a line broken by hand that is a
// little longer leaves its last word alone on a line. The box is made wide enough for the
// longest such line, as far as the screen has room.
void KeepHandBrokenLinesWhole(QMessageBox& box) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label == nullptr) return;
    int longest = 0;
    for (const QString& line : box.text().split('\n')) {
        longest = std::max(longest, label->fontMetrics().horizontalAdvance(line));
    }
    const QScreen* screen = box.screen();
    const int room = screen != nullptr ? screen->availableGeometry().width() * 3 / 4 : longest;
    // The label's own margins and a character's slack for rounding.
    const int width = longest + 2 * label->margin() + label->fontMetrics().averageCharWidth();
    label->setMinimumWidth(std::min(width, room));
}

}  // namespace

CMessageBoxPrompter::CMessageBoxPrompter() {
    KeepSettingsUnwritten();
}

QWidget* CMessageBoxPrompter::Owner() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    // Right after a box closed its owner may not be active again yet; the program's visible
    // window still owns the next one.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (window->isVisible() && (type == Qt::Dialog || type == Qt::Window)) return window;
    }
    return nullptr;
}

MessageAnswer CMessageBoxPrompter::ShowMessage(const std::string& text, MessageIcon icon,
                                               MessageButtons buttons) {
    const CCursorLift normalCursor;
    const CGiveBackActivation activation(Owner());
    QMessageBox box(BoxIcon(icon), QString::fromLatin1(PROGRAM_CAPTION),
                    QString::fromStdString(text), QMessageBox::Ok, activation.Owner());
    const bool withCancel = buttons != MessageButtons::Ok;
    if (withCancel) box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(buttons == MessageButtons::OkCancelDestructive ? QMessageBox::Cancel
                                                                        : QMessageBox::Ok);
    box.setEscapeButton(withCancel ? QMessageBox::Cancel : QMessageBox::Ok);
    KeepHandBrokenLinesWhole(box);
    const CDeliberateKeysOnly keys(box);
    return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

QStringList CMessageBoxPrompter::FilterList(const std::vector<FileFilter>& filters) {
    QStringList list;
    for (const auto& filter : filters) {
        QString patterns = QString::fromStdString(filter.pattern);
        patterns.replace(';', ' ');
        QString description = QString::fromStdString(filter.description);
        // The file dialog reads the patterns from the last parentheses of each entry.
        if (!description.endsWith(')')) description += " (" + patterns + ")";
        list << description;
    }
    return list;
}

QString CMessageBoxPrompter::WithDefaultExtension(const QDir& folder, const QString& typedName,
                                                  const QString& extension) {
    QString asGiven = typedName + '.' + extension;
    const QFileInfo exact(folder, asGiven);
    if (exact.isFile()) return asGiven;
    // Any other case of the extension; the base name is matched exactly.
    QStringList candidates =
        folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& candidate : candidates) {
        if (candidate.size() == asGiven.size() && candidate.startsWith(typedName + '.') &&
            candidate.endsWith(extension, Qt::CaseInsensitive)) {
            return candidate;
        }
    }
    return {};
}

std::optional<std::string> CMessageBoxPrompter::ChooseOpenFile(const OpenFileRequest& request) {
    const CCursorLift normalCursor;
    const CGiveBackActivation activation(Owner());
    CKeyFileDialog dialog(activation.Owner(), QString::fromStdString(request.title),
                          QString::fromStdString(request.defaultExtension));
    // Only the dialog's own widgets take the typed name through the resolution above.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(FilterList(request.filters));
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    dialog.setDirectory(request.initialFolder.empty()
                            ? QDir::currentPath()
                            : QString::fromStdString(request.initialFolder));
    dialog.selectFile(QString::fromStdString(request.initialName));
    if (request.hideReadOnly) dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front().toStdString();
}

CCursorLift::CCursorLift() {
    while (const QCursor* cursor = QApplication::overrideCursor()) {
        lifted.push_back(*cursor);
        QApplication::restoreOverrideCursor();
    }
}

CCursorLift::~CCursorLift() {
    std::for_each(lifted.rbegin(), lifted.rend(), &QApplication::setOverrideCursor);
}
