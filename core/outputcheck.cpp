#include "outputcheck.h"

#include <algorithm>
#include <cmath>

namespace {

const QChar minusSign(0x2212);

// A number with a decimal comma and a typographic minus.
QString readable(QString number)
{
    number.replace(QLatin1Char('.'), QLatin1Char(','));
    if (number.startsWith(QLatin1Char('-')))
        number[0] = minusSign;
    return number;
}

QString signedText(double value, const QString& number)
{
    return (value > 0 ? QStringLiteral("+") : QString()) + readable(number);
}

QString limitText(double volts)
{
    return readable(QString::number(volts, 'g', 3)) + QStringLiteral(" В");
}

} // namespace

void OutputCheck::tableSpan(const CustomSignal& record, double& low, double& high)
{
    const Waveform& w = record.waveform;
    if (w.isEmpty() || !(w.peak > 0.0))
        return;
    // The samples play as v · amplitude / peak + offset; linear steps between them stay within.
    const auto [least, most] = std::minmax_element(w.values.cbegin(), w.values.cend());
    const double scale = record.amplitude / w.peak;
    low = std::min(*least * scale, *most * scale) + record.offset;
    high = std::max(*least * scale, *most * scale) + record.offset;
}

OutputCheck::Clip OutputCheck::clipOf(const CustomSignal& record, bool divider)
{
    const double a = std::fabs(record.amplitude);
    double low = record.offset;
    double high = record.offset;
    switch (record.shape) {
    case Sine:
        low = record.offset - a;
        high = record.offset + a;
        break;
    case Triangle:
    case Saw:
    case Pulse:
        low = std::min(record.offset, record.offset + record.amplitude);
        high = std::max(record.offset, record.offset + record.amplitude);
        break;
    case Table:
        tableSpan(record, low, high);
        break;
    default: // Line
        break;
    }
    const double limit = rangeLimit(divider);
    int clip = Within;
    if (high > limit)
        clip |= AboveRange;
    if (low < -limit)
        clip |= BelowRange;
    return static_cast<Clip>(clip);
}

double OutputCheck::rounded(double hertz, int decimals)
{
    return QString::number(hertz, 'f', std::max(0, decimals)).toDouble();
}

bool OutputCheck::frequencyMoved(double requested, double played, int decimals, double minimum,
                                 double maximum)
{
    const double playedShown = rounded(played, decimals);
    const double shown = std::min(std::max(playedShown, minimum), maximum);
    return shown != playedShown || playedShown != rounded(requested, decimals);
}

QString OutputCheck::frequencyText(double hertz, int decimals)
{
    const int magnitude = hertz > 0 ? int(std::floor(std::log10(hertz))) : 0;
    const int shown = std::min(9, std::max({decimals, 5 - magnitude, 0}));
    return readable(QString::number(hertz, 'f', shown));
}

QString OutputCheck::deviationText(double requested, double played)
{
    if (!(requested > 0))
        return QString();
    const double relative = played / requested - 1.0;
    if (std::fabs(relative) >= 1e-3)
        return signedText(relative, QString::number(relative * 100.0, 'f', 1)) +
               QStringLiteral(" %");
    const double ppm = relative * 1e6;
    const QString number =
        std::fabs(ppm) >= 10 ? QString::number(ppm, 'f', 0) : QString::number(ppm, 'g', 2);
    return signedText(ppm, number) + QStringLiteral(" ppm");
}

QString OutputCheck::fitToolTip(double requested, double played, int decimals)
{
    return QStringLiteral("играет %1 Гц (%2)")
        .arg(frequencyText(played, decimals), deviationText(requested, played));
}

QString OutputCheck::clipToolTip(Clip clip, bool divider)
{
    const double limit = rangeLimit(divider);
    QString where;
    if (clip == BothEnds)
        where = QStringLiteral("±") + limitText(limit);
    else if (clip == AboveRange)
        where = QStringLiteral("+") + limitText(limit);
    else
        where = limitText(-limit);
    return QStringLiteral("срезается на %1 (предел выхода)").arg(where);
}

QString OutputCheck::channelNote(int channel, const QString& what)
{
    return QStringLiteral("канал %1: %2").arg(channel).arg(what);
}

QString OutputCheck::startLine(const QStringList& notes)
{
    if (notes.isEmpty())
        return QString();
    QString line = QStringLiteral("Не как показано: ") + notes.join(QStringLiteral("; "));
    return line;
}
