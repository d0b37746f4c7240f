#include "MessageBoxPrompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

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

}  // namespace

QWidget* CMessageBoxPrompter::Owner() {
    return QApplication::activeModalWidget() != nullptr ? QApplication::activeModalWidget()
                                                        : QApplication::activeWindow();
}

MessageAnswer CMessageBoxPrompter::ShowMessage(const std::string& text, MessageIcon icon,
                                               MessageButtons buttons) {
    QMessageBox box(BoxIcon(icon), QString::fromLatin1(PROGRAM_CAPTION),
                    QString::fromStdString(text), QMessageBox::Ok, Owner());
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

std::optional<std::string> CMessageBoxPrompter::ChooseOpenFile(const OpenFileRequest& request) {
    QFileDialog dialog(Owner(), QString::fromStdString(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(FilterList(request.filters));
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    dialog.selectFile(QString::fromStdString(request.initialName));
    if (request.hideReadOnly) dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front().toStdString();
}
