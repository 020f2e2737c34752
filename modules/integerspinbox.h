#ifndef TERVANE_MODULES_INTEGERSPINBOX_H
#define TERVANE_MODULES_INTEGERSPINBOX_H

#include "valueentry.h"

#include <QSpinBox>

// A whole-number box. As a millivolt box (setUnit(Millivolt)) it takes "," and "." as the decimal
// separator and rounds to whole millivolts, and takes volts with "В"/"V" ("1,5 В" = 1500 mV); as a
// plain count it refuses any separator, which a plain QSpinBox reads as a group separator and
// drops ("1,5" would become 15). See ValueEntry for the typing and the marks.
class IntegerSpinBox : public QSpinBox, public ValueEntry
{
    Q_OBJECT

public:
    explicit IntegerSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    void fixup(QString& input) const override;

protected:
    void focusOutEvent(QFocusEvent* event) override;

    double currentValue() const override { return value(); }
    double minimumValue() const override { return minimum(); }
    double maximumValue() const override { return maximum(); }
    int shownDecimals() const override { return 0; }
    QString textOf(double shown) const override;
};

#endif // TERVANE_MODULES_INTEGERSPINBOX_H
