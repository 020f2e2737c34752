/*
 * Rewrites typed separators to the locale's decimal point before the base class validates,
 * converts or fixes up the text.
 */
#include "decimalspinbox.h"

DecimalSpinBox::DecimalSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {}

bool DecimalSpinBox::toLocalDecimalPoint(QString& text) const
{
    const QChar point = locale().decimalPoint();
    const QChar group = locale().groupSeparator();
    for (QChar& c : text) {
        // Tested before the group separator, so where the locale groups with a comma, "1,5" still
        // becomes "1.5".
        if (c == QLatin1Char(',') || c == QLatin1Char('.'))
            c = point;
        else if (c == group)
            return false;
    }
    return true;
}

QValidator::State DecimalSpinBox::validate(QString& input, int& pos) const
{
    // The prefix, the suffix and the special value text ("-") hold no separator in these forms.
    if (!toLocalDecimalPoint(input))
        return QValidator::Invalid;
    return QDoubleSpinBox::validate(input, pos);
}

double DecimalSpinBox::valueFromText(const QString& text) const
{
    QString local = text;
    // Works on a copy because text is const; a group separator would stop the rewriting there.
    toLocalDecimalPoint(local);
    return QDoubleSpinBox::valueFromText(local);
}

void DecimalSpinBox::fixup(QString& input) const
{
    toLocalDecimalPoint(input);
    QDoubleSpinBox::fixup(input);
}
