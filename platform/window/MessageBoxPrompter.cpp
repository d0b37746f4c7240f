#include "MessageBoxPrompter.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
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
    if (buttons == MessageButtons::OkCancel) box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(buttons == MessageButtons::OkCancel ? QMessageBox::Cancel
                                                            : QMessageBox::Ok);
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
