#include "decimalspinbox.h"

#include <QLineEdit>

DecimalSpinBox::DecimalSpinBox(QWidget* parent)
    : QDoubleSpinBox(parent), ValueEntry(this, lineEdit())
{
    setUnit(TypedNumber::Unit::Hertz);
    connect(this, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this] { refreshMarks(); });
}

QValidator::State DecimalSpinBox::validate(QString& input, int&) const
{
    // Either separator shows as the locale's decimal point at once, so that the text on show
    // reads as the box's own numbers do.
    const QChar point = locale().decimalPoint();
    for (QChar& c : input)
        if (c == QLatin1Char(',') || c == QLatin1Char('.'))
            c = point;
    return validateTyped(input);
}

double DecimalSpinBox::valueFromText(const QString& text) const
{
    return valueOfTyped(text);
}

void DecimalSpinBox::fixup(QString& input) const
{
    fixupTyped(input);
}

void DecimalSpinBox::focusOutEvent(QFocusEvent* event)
{
    const QString typed = lineEdit()->text();
    QDoubleSpinBox::focusOutEvent(event);
    afterInterpret(typed);
}

QString DecimalSpinBox::textOf(double shown) const
{
    if (!specialValueText().isEmpty() && shown == minimum())
        return specialValueText();
    return prefix() + textFromValue(shown) + suffix();
}
