/*
 * Checks one period of samples and works out the amplitude and frequency at which it plays. of
 * only finds the peak, so the same values and rate have to pass refusalOf separately. amplitudeFor
 * and frequencyFor undo the rounding of a display box: they return the waveform's own figure while
 * the box still shows it.
 */
#include "core/waveform.h"

#include "core/customsignal.h"

#include <cmath>

Waveform Waveform::of(const QVector<double>& values, double rate)
{
    Waveform waveform;
    waveform.values = values;
    waveform.rate = rate;
    for (double v : values)
        waveform.peak = std::max(waveform.peak, std::fabs(v));
    return waveform;
}

QString Waveform::refusalOfValue(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN — не число");
    if (!(std::fabs(value) <= highestVolts))
        return QStringLiteral("%1 В — вне ±%2 В").arg(value).arg(highestVolts);
    return {};
}

QString Waveform::refusalOf(const double* values, qint64 count, double rate)
{
    if (count < shortest)
        return QStringLiteral("значений %1, а в периоде нужно не меньше %2")
            .arg(count)
            .arg(shortest);
    if (count > longest)
        return QStringLiteral("значений %1, а в периоде может быть не больше %2")
            .arg(count)
            .arg(longest);
    for (qint64 i = 0; i < count; ++i) {
        const QString why = refusalOfValue(values[i]);
        if (!why.isEmpty())
            return QStringLiteral("значение %1: %2").arg(i + 1).arg(why);
    }
    // NaN has to be caught here: rate > 0.0 is false for it, so it would otherwise pass as no rate
    // at all.
    if (!std::isfinite(rate) || rate < 0.0)
        return QStringLiteral("частота отсчётов %1 — не частота").arg(rate);
    if (rate > 0.0) {
        // With 2 values, a rate of 500000 gives 250000 Hz and is refused; 48000 values at a rate
        // of 48000 give 1 Hz, which is just allowed.
        const double hertz = rate / double(count);
        if (hertz < lowestFrequency || hertz > highestFrequency)
            return QStringLiteral("период из %1 значений при %2 отсчётов/с — это %3 Гц, "
                                  "а частота может быть %4…%5 Гц")
                .arg(count)
                .arg(rate, 0, 'g', 12)
                .arg(hertz, 0, 'g', 9)
                .arg(lowestFrequency)
                .arg(highestFrequency);
    }
    return {};
}

void Waveform::playIn(CustomSignal& record) const
{
    record.shape = Table;
    record.waveform = *this;
    record.amplitude = peak;
    if (rate > 0.0)
        record.frequency = frequency();
    record.offset = 0.0;
}

double Waveform::frequency() const
{
    return rate > 0.0 && !values.isEmpty() ? rate / double(values.size()) : 0.0;
}

double Waveform::amplitudeFor(int millivolts) const
{
    // A peak of 1.2344 V rounds to 1234 mV: for 1234 the result is 1.2344, for 1235 it is 1.235.
    if (!isEmpty() && std::llround(peak * 1000.0) == millivolts)
        return peak;
    return millivolts / 1000.0;
}

double Waveform::frequencyFor(double shown, int decimals) const
{
    const double own = frequency();
    // Rounded as the box rounds: a rate of 48000 over 7 values is 6857.142857... Hz, so with one
    // decimal a shown 6857.1 returns the unrounded frequency.
    if (own > 0.0 && QString::number(own, 'f', std::max(0, decimals)).toDouble() == shown)
        return own;
    return shown;
}
