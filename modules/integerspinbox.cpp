#include "integerspinbox.h"

#include <QKeyEvent>
#include <QLineEdit>

IntegerSpinBox::IntegerSpinBox(QWidget* parent) : QSpinBox(parent)
{
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] { typing = false; });
}

bool IntegerSpinBox::holdsSeparator(const QString& text) const
{
    // The prefix, the suffix and the special value text ("-") hold no separator in these forms.
    const QChar group = locale().groupSeparator();
    const QChar point = locale().decimalPoint();
    for (const QChar c : text)
        if (c == QLatin1Char(',') || c == QLatin1Char('.') || c == group || c == point)
            return true;
    return false;
}

QValidator::State IntegerSpinBox::validate(QString& input, int& pos) const
{
    // Shown as typed, never taken: the person sees what they typed until it is refused.
    if (holdsSeparator(input))
        return QValidator::Intermediate;
    return QSpinBox::validate(input, pos);
}

void IntegerSpinBox::fixup(QString& input) const
{
    if (holdsSeparator(input)) {
        input = prefix() + textFromValue(typing ? valueBeforeTyping : value()) + suffix();
        return;
    }
    QSpinBox::fixup(input);
}

void IntegerSpinBox::keyPressEvent(QKeyEvent* event)
{
    if (!typing && !event->text().isEmpty()) {
        typing = true;
        valueBeforeTyping = value();
    }
    QSpinBox::keyPressEvent(event);
    // The digits before the separator were taken as they came ("1" of "1,5"): the box goes back
    // to the value it held before, the typed text still on show until it leaves the box.
    if (typing && value() != valueBeforeTyping && holdsSeparator(lineEdit()->text())) {
        const QString typed = lineEdit()->text();
        const int cursor = lineEdit()->cursorPosition();
        setValue(valueBeforeTyping);
        lineEdit()->setText(typed);
        lineEdit()->setCursorPosition(cursor);
    }
}
