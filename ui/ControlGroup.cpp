/*
 * Keeps three flags and derives the visibility of the bound windows from them: each setter stores
 * its value and calls Refresh, the one place that applies the rule. A window pointer may be null
 * and is then skipped.
 */
#include "ControlGroup.h"

#include <QWidget>

void CControlGroup::SetWindows(QWidget* ok, QWidget* error, QWidget* text) {
    okWindow = ok;
    errorWindow = error;
    errorText = text;
    // The marks are pictures; a screen reader learns their meaning from the description.
    if (okWindow != nullptr) okWindow->setAccessibleDescription(QStringLiteral("done"));
    if (errorWindow != nullptr) errorWindow->setAccessibleDescription(QStringLiteral("error"));
    // Flags set before the windows were known take effect here.
    Refresh();
}

void CControlGroup::SetActive(bool on) {
    active = on;
    Refresh();
}

void CControlGroup::SetVisited(bool on) {
    visited = on;
    Refresh();
}

void CControlGroup::SetError(bool on) {
    inError = on;
    Refresh();
}

void CControlGroup::Refresh() {
    if (okWindow != nullptr) okWindow->setVisible(active && visited && !inError);
    const bool showError = active && inError;
    if (errorWindow != nullptr) errorWindow->setVisible(showError);
    if (errorText != nullptr) errorText->setVisible(showError);
}
