#ifndef TERVANE_MODULES_DECIMALSPINBOX_H
#define TERVANE_MODULES_DECIMALSPINBOX_H

#include <QDoubleSpinBox>

// A frequency box that takes "," and "." alike as the decimal separator, whatever the locale:
// a plain QDoubleSpinBox reads the separator the locale does not use as a group separator and
// drops it, so that "50,5" becomes 505 Hz. Group separators are refused, so that no typed value
// is silently multiplied.
class DecimalSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    explicit DecimalSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    double valueFromText(const QString& text) const override;
    void fixup(QString& input) const override;

private:
    // The text with either separator written as the locale's decimal point; false when it holds
    // a group separator instead.
    bool toLocalDecimalPoint(QString& text) const;
};

#endif // TERVANE_MODULES_DECIMALSPINBOX_H
