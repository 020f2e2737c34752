#include "typednumber.h"

#include <QRegularExpression>
#include <QtNumeric>

namespace {

// How many places the decimal point moves right for what follows the number; -1 for a text
// that the unit does not allow.
int shiftOf(const QString& after, TypedNumber::Unit unit)
{
    if (after.isEmpty())
        return 0;
    static const QRegularExpression hertz(QStringLiteral("^([kкMМ]?)\\s*(Гц|Hz)?$"));
    static const QRegularExpression volts(QStringLiteral("^(мВ|mV|В|V)$"));
    if (unit == TypedNumber::Unit::Hertz) {
        const QRegularExpressionMatch match = hertz.match(after);
        if (!match.hasMatch())
            return -1;
        const QString multiplier = match.captured(1);
        if (multiplier.isEmpty())
            return 0;
        return multiplier == QStringLiteral("k") || multiplier == QStringLiteral("к") ? 3 : 6;
    }
    if (unit == TypedNumber::Unit::Millivolt) {
        const QRegularExpressionMatch match = volts.match(after);
        if (!match.hasMatch())
            return -1;
        const QString name = match.captured(1);
        return name == QStringLiteral("В") || name == QStringLiteral("V") ? 3 : 0;
    }
    return -1;
}

// Adds one to a string of decimal digits.
QString incremented(QString digits)
{
    int i = digits.size() - 1;
    for (; i >= 0 && digits[i] == QLatin1Char('9'); --i)
        digits[i] = QLatin1Char('0');
    if (i < 0)
        return QLatin1Char('1') + digits;
    digits[i] = QLatin1Char(digits[i].toLatin1() + 1);
    return digits;
}

} // namespace

TypedNumber::TypedNumber(const QString& text, Unit unit, int decimals)
{
    // Only ASCII digits: \d would also take digits of other scripts.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*([+-]?)([0-9]*)(?:[.,]([0-9]*))?\\s*(\\S.*?)?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return;
    const bool negative = match.captured(1) == QStringLiteral("-");
    QString whole = match.captured(2);
    QString fraction = match.captured(3);
    if (whole.isEmpty() && fraction.isEmpty())
        return;
    // A count has no decimal separator at all: "1,5" is refused, not read as 15 or 2.
    if (unit == Unit::None && match.capturedStart(3) >= 0)
        return;
    const int shift = shiftOf(match.captured(4), unit);
    if (shift < 0)
        return;
    decimals = qMax(0, decimals);
    plain = shift == 0 && match.captured(4).isEmpty() && fraction.size() <= decimals;

    // Move the decimal point, then round at the shown decimals on the digits themselves.
    fraction = fraction.leftJustified(shift + decimals + 1, QLatin1Char('0'));
    whole += fraction.left(shift);
    fraction = fraction.mid(shift);
    QString kept = whole + fraction.left(decimals);
    if (fraction.at(decimals) >= QLatin1Char('5'))
        kept = incremented(kept);
    const QString integer = kept.left(kept.size() - decimals);
    QString decimal = (integer.isEmpty() ? QStringLiteral("0") : integer);
    if (decimals > 0)
        decimal += QLatin1Char('.') + kept.right(decimals);
    bool ok = false;
    rounded = decimal.toDouble(&ok);
    if (!ok) // more digits than a double holds: beyond every limit
        rounded = qInf();
    if (negative && rounded != 0.0)
        rounded = -rounded;
    number = true;
}
