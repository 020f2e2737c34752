#ifndef TERVANE_CORE_GENERATIONPLAN_H
#define TERVANE_CORE_GENERATIONPLAN_H

#include "channelpanel.h"
#include "core/customsignal.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>

// What a generation set-up configures, worked out from a look at the channel panels and the
// custom signal records alone: no device and no widgets, so that tests and previews can drive it.
class GenerationPlan
{
public:
    // One entry of the module's logical channel table.
    struct Output
    {
        int channel = 0;      // physical output 1..8
        bool divider = false; // through the 1:10 divider
        bool operator==(const Output& other) const
        {
            return channel == other.channel && divider == other.divider;
        }
    };

    // The generation list: one record per logical channel, samples empty.
    QList<CustomSignal> records;
    // Entry i names the output of records[i].
    QVector<Output> table;
    // Reports of the channels left out, in form order; nothing is reported here.
    QStringList problems;

    // The enabled channels of panel in form order, their requested frequencies as the panel
    // holds them; custom channels take their record from custom (channel n at n - 1). The
    // table is completed to 1, 2, 4 or 8 entries with 0 V on the lowest unused outputs; no
    // usable channel leaves it empty.
    static GenerationPlan make(const ChannelPanel& panel,
                               const std::array<CustomSignal, 8>& custom);

    // 0 V on an output: a Line record at offset 0.
    static CustomSignal constantZero(int channel);

    // The frequency divider for records when the divider is adjusted: 0..60, or -1 when a
    // signal is too fast for any divider (tooFast then holds its frequency).
    static int frequencyDivider(const QList<CustomSignal>& records, double* tooFast = nullptr);
    // The divider a set-up configures: frequencyDivider when adjusted, else fixedDivider.
    static int dividerFor(const QList<CustomSignal>& records, bool adjusted,
                          double* tooFast = nullptr);

    // The module's output rate per channel (Hz) for a divider and a channel count, as the
    // library computes it (a float) after its configuration.
    static double dacFrequency(int divider, int channelCount);
    // What a start says of a signal too fast for the rate per channel (both in Hz).
    static QString tooFastText(double dacFrequency, double frequency);

    // The divider used when adjustment is off; also the largest one.
    static constexpr int fixedDivider = 60;
    // The AC voltage is an RMS value; the sine's peak is this factor higher.
    static constexpr double sqrt2 = 1.4142135623730951;
    // Logical channels the module takes.
    static constexpr int tableSize = 8;
};

#endif // TERVANE_CORE_GENERATIONPLAN_H
