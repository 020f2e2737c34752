#ifndef TERVANE_CORE_OUTPUTCHECK_H
#define TERVANE_CORE_OUTPUTCHECK_H

#include "core/customsignal.h"

#include <QString>
#include <QStringList>

// What an output plays, set against what the window says of it: a frequency that the fitting
// moved further than the shown decimals tell, and a pattern beyond the output's range, which the
// conversion holds at the range's limit. Plain values and texts, no widgets, so that anything
// that sets up a generation can tell its user.
class OutputCheck
{
public:
    // The ends of its range a pattern goes beyond.
    enum Clip
    {
        Within = 0,
        AboveRange = 1,
        BelowRange = 2,
        BothEnds = AboveRange | BelowRange
    };

    // The largest level in volts, either sign, of an output through the 1:10 divider (1 V) or
    // direct (10 V).
    static double rangeLimit(bool divider) { return divider ? 1.0 : 10.0; }
    // Where a record's pattern leaves its output's range: a sine spans the offset ± amplitude,
    // the triangle, saw and pulse the offset up to offset + amplitude, a line its offset, a
    // table its values so scaled around the offset.
    static Clip clipOf(const CustomSignal& record, bool divider);
    // The lowest and highest level of a record of the shape Table; unchanged when it has none.
    static void tableSpan(const CustomSignal& record, double& low, double& high);

    // A frequency rounded to decimals, as a box with that many decimals takes it.
    static double rounded(double hertz, int decimals);
    // Whether a box with decimals decimals, bounded to minimum .. maximum, that shows the fit of
    // requested says less than the truth: the played value, so rounded and bounded, is not the
    // played value so rounded, or so rounded it is not the request so rounded.
    static bool frequencyMoved(double requested, double played, int decimals, double minimum,
                               double maximum);

    // The played frequency for a reader: at least decimals decimals and six significant digits,
    // with a decimal comma ("0,953794").
    static QString frequencyText(double hertz, int decimals);
    // How far played lies from requested: "−4,6 %" down to 0.1 %, then in ppm ("−188 ppm",
    // "+0,49 ppm").
    static QString deviationText(double requested, double played);
    // The tool tip of a moved frequency: "играет 0,953794 Гц (−4,6 %)".
    static QString fitToolTip(double requested, double played, int decimals);
    // The tool tip of a clipped output: "срезается на −1 В (предел выхода)".
    static QString clipToolTip(Clip clip, bool divider);
    // The start's status-bar line of the channels noted ("канал 1: играет …"), empty for none.
    static QString startLine(const QStringList& notes);
    // One channel's note for that line.
    static QString channelNote(int channel, const QString& what);
};

#endif // TERVANE_CORE_OUTPUTCHECK_H
