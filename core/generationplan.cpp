#include "generationplan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

GenerationPlan GenerationPlan::make(const ChannelPanel& panel,
                                    const std::array<CustomSignal, 8>& custom)
{
    GenerationPlan plan;
    for (const ChannelPanel::Channel& entry : panel.channels) {
        if (plan.table.size() == tableSize)
            break; // the channel table is full (a form with repeated names)
        const ChannelSettings& settings = entry.settings;
        if (!settings.enabled)
            continue;
        const int channel = static_cast<int>(settings.channel);

        CustomSignal record;
        record.channel = channel;
        switch (settings.type) {
        case VoltageType::AC:
            record.shape = Sine;
            record.amplitude = (settings.voltage * sqrt2) / 1000;
            record.frequency = settings.frequency;
            record.offset = 0;
            break;
        case VoltageType::DC:
            record.shape = Line;
            record.amplitude = 0;
            record.frequency = 0;
            record.offset = settings.voltage / 1000.0;
            break;
        case VoltageType::Custom:
            if (channel >= 1 && channel <= static_cast<int>(custom.size())) {
                const CustomSignal& own = custom[size_t(channel - 1)];
                record.shape = own.shape;
                record.amplitude = own.amplitude;
                record.frequency = own.frequency;
                record.offset = own.offset;
                record.phase = own.phase;
                record.waveform = own.waveform;
            }
            break;
        default:
            plan.problems << QString::asprintf(
                "Недопустимый индекс режима воспроизведения сигнала %u",
                static_cast<unsigned>(entry.typeIndex));
            continue;
        }

        bool divider = false;
        switch (settings.range) {
        case OutputRange::OneToTen:
            divider = true;
            break;
        case OutputRange::OneToOne:
            divider = false;
            break;
        default:
            plan.problems << QString::asprintf("Недопустимый индекс диапазона %u",
                                               static_cast<unsigned>(entry.rangeIndex));
            continue;
        }
        plan.records.append(record);
        plan.table.append({channel, divider});
    }
    if (plan.table.isEmpty())
        return plan;

    // The module takes 1, 2, 4 or 8 logical channels: the lowest unused outputs fill up the table
    // with 0 V.
    int count = plan.table.size();
    while (count != 1 && count != 2 && count != 4 && count != 8) {
        int unused = 1;
        while (std::any_of(plan.records.cbegin(), plan.records.cend(),
                           [unused](const CustomSignal& s) { return s.channel == unused; }))
            ++unused;
        plan.records.append(constantZero(unused));
        plan.table.append({unused, false});
        ++count;
    }
    return plan;
}

CustomSignal GenerationPlan::constantZero(int channel)
{
    CustomSignal record;
    record.channel = channel;
    record.shape = Line;
    return record;
}

int GenerationPlan::frequencyDivider(const QList<CustomSignal>& records, double* tooFast)
{
    const int n = records.size();
    double maxFrequency = 0.0;
    for (const CustomSignal& record : records) {
        if (record.shape == Line)
            continue;
        // Even the largest divider's rate must be above twice the signal.
        if (2.0 * record.frequency * n >= dacFrequency(fixedDivider, 1)) {
            if (tooFast != nullptr)
                *tooFast = record.frequency;
            return -1;
        }
        if (record.frequency > maxFrequency)
            maxFrequency = record.frequency;
    }
    if (maxFrequency == 0.0)
        return 0; // only constant levels
    const double x = 1000000.0 / (n * maxFrequency);
    if (x > 64)
        return 0;
    // The rate the library will report for a divider (a float, as dacFrequency holds it) must be
    // above twice the fastest signal, or the pattern cannot be laid out; a higher divider gives
    // a higher rate, and 60 always does (500000 / n is above 2 n maxF / n).
    int divider = 64 - int(std::floor(x));
    while (divider < fixedDivider && !(dacFrequency(divider, n) > 2.0 * maxFrequency))
        ++divider;
    return divider;
}

int GenerationPlan::dividerFor(const QList<CustomSignal>& records, bool adjusted, double* tooFast)
{
    return adjusted ? frequencyDivider(records, tooFast) : fixedDivider;
}

double GenerationPlan::dacFrequency(int divider, int channelCount)
{
    return double(float(2000000.0 / ((64 - divider) * channelCount)));
}

QString GenerationPlan::tooFastText(double dacFrequency, double frequency)
{
    // Three decimals with a point, whatever the locale.
    char text[160];
    std::snprintf(text, sizeof text, "%.3f кГц на канал для сигнала %.3f кГц", dacFrequency / 1000,
                  frequency / 1000);
    return QStringLiteral("Недостаточная частота ЦАП ") + QString::fromUtf8(text);
}
