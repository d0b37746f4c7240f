/*
 * Keeps at most one wait cursor of its own on the application's override stack, popping it on
 * destruction if still shown.
 */
#include "WaitCursor.h"

#include <QApplication>
#include <QWidget>

CWaitCursor::~CWaitCursor() {
    if (on) QApplication::restoreOverrideCursor();
}

void CWaitCursor::Set(bool turnOn) {
    if (turnOn && !on) QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!turnOn && on) QApplication::restoreOverrideCursor();
    on = turnOn;
    window.repaint();
}
