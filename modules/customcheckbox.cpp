/*
 * Overrides the click step so that a partially checked box becomes checked, not unchecked.
 */
#include "customcheckbox.h"

namespace Ui {

CustomCheckBox::CustomCheckBox(QWidget* parent) : QCheckBox(parent)
{
    setProperty("tristate", true);
}

void CustomCheckBox::nextCheckState()
{
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

} // namespace Ui
