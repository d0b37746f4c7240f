/*
 * Translates between the numbers 0 to 2 and Qt's check states.
 */
#include "CheckBox.h"

CCheckBox::CCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

void CCheckBox::SetCheck(int state) {
    if (state == 2) setTristate(true);
    // A number other than 1 or 2 clears the box. Tristate, once turned on, is not turned off here.
    setCheckState(state == 2 ? Qt::PartiallyChecked : state == 1 ? Qt::Checked : Qt::Unchecked);
}

int CCheckBox::GetCheck() const {
    switch (checkState()) {
        case Qt::Checked:
            return 1;
        case Qt::PartiallyChecked:
            return 2;
        default:
            return 0;
    }
}
