#ifndef TERVANE_MODULES_CUSTOMCHECKBOX_H
#define TERVANE_MODULES_CUSTOMCHECKBOX_H

#include <QCheckBox>
#include <QVariant>

namespace Ui {

// The "Все каналы" box: three states on show, two for the user. A click turns every channel on, or,
// when all are on, off; "some channels on" (PartiallyChecked) is set by the program only.
class CustomCheckBox : public QCheckBox
{
public:
    explicit CustomCheckBox(QWidget* parent = nullptr);

protected:
    void nextCheckState() override;
};

} // namespace Ui

#endif // TERVANE_MODULES_CUSTOMCHECKBOX_H
