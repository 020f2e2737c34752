#ifndef TERVANE_MODULES_INTEGERSPINBOX_H
#define TERVANE_MODULES_INTEGERSPINBOX_H

#include <QSpinBox>

// A whole-number box (millivolts, decimals) that refuses any separator: a plain QSpinBox reads
// "," (or the locale's group separator) as a group separator and drops it, so that "1,5" becomes
// 15 mV while the box shows "1,5". Refused, the separator never enters the text, and the box
// shows the value it holds.
class IntegerSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit IntegerSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
};

#endif // TERVANE_MODULES_INTEGERSPINBOX_H
