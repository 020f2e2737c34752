/*
 * Feeds the spin box's text handling through ValueEntry, so typed text is checked, repaired and
 * read there, while this class supplies whole-number rounding and formatting.
 */
#include "integerspinbox.h"

#include <QLineEdit>

#include <cmath>

IntegerSpinBox::IntegerSpinBox(QWidget* parent) : QSpinBox(parent), ValueEntry(this, lineEdit())
{
    connect(this, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { refreshMarks(); });
}

QValidator::State IntegerSpinBox::validate(QString& input, int&) const
{
    return validateTyped(input);
}

int IntegerSpinBox::valueFromText(const QString& text) const
{
    // Within the limits already, and whole (no decimals are shown).
    return static_cast<int>(std::lround(valueOfTyped(text)));
}

void IntegerSpinBox::fixup(QString& input) const
{
    fixupTyped(input);
}

void IntegerSpinBox::focusOutEvent(QFocusEvent* event)
{
    // Taken before the base handler, which may interpret and rewrite the text; afterInterpret
    // needs what was typed.
    const QString typed = lineEdit()->text();
    QSpinBox::focusOutEvent(event);
    afterInterpret(typed);
}

QString IntegerSpinBox::textOf(double shown) const
{
    const int whole = static_cast<int>(std::lround(shown));
    // Like QSpinBox itself, the special text replaces the minimum without prefix or suffix.
    if (!specialValueText().isEmpty() && whole == minimum())
        return specialValueText();
    return prefix() + textFromValue(whole) + suffix();
}
