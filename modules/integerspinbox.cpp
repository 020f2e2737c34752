#include "integerspinbox.h"

IntegerSpinBox::IntegerSpinBox(QWidget* parent) : QSpinBox(parent) {}

QValidator::State IntegerSpinBox::validate(QString& input, int& pos) const
{
    // The prefix, the suffix and the special value text ("-") hold no separator in these forms.
    const QChar group = locale().groupSeparator();
    const QChar point = locale().decimalPoint();
    for (const QChar c : qAsConst(input))
        if (c == QLatin1Char(',') || c == QLatin1Char('.') || c == group || c == point)
            return QValidator::Invalid;
    return QSpinBox::validate(input, pos);
}
