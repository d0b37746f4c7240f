#include "Edit.h"

#include <QFocusEvent>
#include <QRegularExpressionValidator>

CEdit::CEdit(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, &CEdit::KeepLimit);
}

void CEdit::SetNumeric(bool numeric) {
    if (numeric) {
        setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this));
    } else {
        setValidator(nullptr);
    }
}

void CEdit::SetLimitText(int maxChars) {
    limit = maxChars;
    KeepLimit();
}

void CEdit::ReplaceWholeText(const QString& replacement) {
    selectAll();
    if (text() != replacement) {
        setText(replacement);
        return;
    }
    // The edit itself keeps quiet about a text that did not change.
    end(false);
    emit textChanged(replacement);
}

void CEdit::KeepLimit() {
    // The edit's own limit would cut a longer text; the platform's limit only stops more input,
    // and holds again once the text is back within it.
    if (limit > 0) setMaxLength(std::max(limit, static_cast<int>(text().size())));
}

void CEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    const auto reason = event->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
    if (isHidden() || !isEnabled()) return;
    emit killFocus();
}
