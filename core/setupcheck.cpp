/*
 * Collects every reason why a set-up cannot be played, as texts for the user, instead of stopping
 * at the first. problems walks the enabled channels and passes each that the module has to
 * checkChannel, which picks the limits by the channel's type. The helpers append to one shared
 * list, so its order is that of the channels.
 */
#include "core/setupcheck.h"

#include "core/channellimits.h"

namespace {

QString kindName(VoltageType type)
{
    switch (type) {
    case VoltageType::AC:
        return QStringLiteral("AC");
    case VoltageType::DC:
        return QStringLiteral("DC");
    default:
        return QStringLiteral("Особый");
    }
}

void checkSpan(QStringList& problems, int n, const QString& what, int value,
               ChannelLimits::Span span)
{
    if (!span.holds(value))
        problems << QStringLiteral("канал %1: %2 %3 мВ вне пределов %4…%5 мВ")
                        .arg(n)
                        .arg(what)
                        .arg(value)
                        .arg(span.minimum)
                        .arg(span.maximum);
}

void checkFrequency(QStringList& problems, int n, double value, int enabled)
{
    const int maximum = ChannelLimits::frequencyMaximum(enabled);
    // Written as a negated "inside" test so that NaN, for which every comparison is false, is
    // reported too; "value < lowest || value > maximum" would let it through.
    if (!(value >= ChannelLimits::lowestFrequency && value <= maximum))
        problems << QStringLiteral("канал %1: частота %2 Гц вне пределов %3…%4 Гц при %5 "
                                   "включённых каналах")
                        .arg(n)
                        .arg(value)
                        .arg(ChannelLimits::lowestFrequency)
                        .arg(maximum)
                        .arg(enabled);
}

void checkChannel(QStringList& problems, int n, const SetupChannel& channel, int enabled)
{
    if (channel.type == VoltageType::Custom) {
        // A range test on the enumerators: it relies on Sine being the lowest shape and Table the
        // highest, with no gaps between.
        if (channel.shape < Sine || channel.shape > Table)
            problems << QStringLiteral("канал %1: нет формы сигнала %2").arg(n).arg(channel.shape);
        checkSpan(problems, n, QStringLiteral("амплитуда"), channel.amplitude,
                  ChannelLimits::customAmplitude);
        checkSpan(problems, n, QStringLiteral("смещение"), channel.offset,
                  ChannelLimits::customOffset);
        // A Line is a constant level, so its frequency is not checked and may hold anything.
        if (channel.shape != Line)
            checkFrequency(problems, n, channel.customFrequency, enabled);
        if (!(channel.phase >= ChannelLimits::lowestPhase &&
              channel.phase <= ChannelLimits::highestPhase))
            problems << QStringLiteral("канал %1: фаза %2° вне пределов %3…%4°")
                            .arg(n)
                            .arg(channel.phase)
                            .arg(ChannelLimits::lowestPhase)
                            .arg(ChannelLimits::highestPhase);
        // A custom channel's voltage, range and plain frequency are left unchecked.
        return;
    }
    // The span depends on type and range together; its maximum, kept in mV, is shown in volts in
    // the message.
    const ChannelLimits::Span span = ChannelLimits::channelVoltage(channel.type, channel.range);
    checkSpan(problems, n,
              QStringLiteral("напряжение %1 (диапазон %2 В)")
                  .arg(kindName(channel.type))
                  .arg(span.maximum / 1000.0),
              channel.voltage, span);
    // A DC channel's stored frequency is ignored.
    if (channel.type == VoltageType::AC)
        checkFrequency(problems, n, channel.frequency, enabled);
}

} // namespace

QStringList SetupCheck::problems(const Setup& setup, int outputs)
{
    QStringList problems;
    // Counted over the whole set-up before the loop, because the highest frequency allowed to each
    // channel depends on it.
    const int enabled = setup.enabledCount();
    if (enabled == 0)
        problems << QStringLiteral("ни один канал не включён");
    for (int n = 1; n <= Setup::channelCount; ++n) {
        const SetupChannel& channel = setup.channels[size_t(n - 1)];
        // Values of a disabled channel are not looked at; with none enabled, the list holds just
        // the message above.
        if (!channel.enabled)
            continue;
        if (outputs > 0 && n > outputs) {
            problems
                << QStringLiteral("канал %1 включён, а у модуля %2 выходов").arg(n).arg(outputs);
            // One message is enough for an output the module does not have; its values are not
            // checked as well.
            continue;
        }
        checkChannel(problems, n, channel, enabled);
    }
    return problems;
}
