#ifndef TERVANE_MODULES_DECIMALSPINBOX_H
#define TERVANE_MODULES_DECIMALSPINBOX_H

#include "valueentry.h"

#include <QDoubleSpinBox>

// A frequency box: "," and "." alike as the decimal separator, whatever the locale (a plain
// QDoubleSpinBox reads the other one as a group separator and drops it, so that "50,5" becomes
// 505 Hz), the multipliers "к"/"k" and "М"/"M", more decimals than shown rounded, a value beyond
// the limits brought to the limit; see ValueEntry for the typing and the marks.
class DecimalSpinBox : public QDoubleSpinBox, public ValueEntry
{
    Q_OBJECT

public:
    explicit DecimalSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    double valueFromText(const QString& text) const override;
    void fixup(QString& input) const override;

protected:
    void focusOutEvent(QFocusEvent* event) override;

    double currentValue() const override { return value(); }
    double minimumValue() const override { return minimum(); }
    double maximumValue() const override { return maximum(); }
    int shownDecimals() const override { return decimals(); }
    QString textOf(double shown) const override;
};

#endif // TERVANE_MODULES_DECIMALSPINBOX_H
