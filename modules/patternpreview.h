#ifndef TERVANE_MODULES_PATTERNPREVIEW_H
#define TERVANE_MODULES_PATTERNPREVIEW_H

#include "core/exactstream.h"
#include "core/generationplan.h"
#include "core/setup.h"
#include "core/signalpattern.h"

#include <QPolygonF>
#include <QString>
#include <QVector>

#include <functional>

// The pattern a set-up will play, worked out before anything starts: the same plan, divider, rate
// and pattern (GenerationPlan, SignalPattern) that a start hands the sender, without a device.
// Levels are those at the output: beyond its range the conversion holds the range's limit, as the
// meter on the output sees it. Widget-free; compute may run in any thread, and a computed preview
// is read-only, so several threads may read it at once.
class PatternPreview
{
public:
    // One output of the channel table.
    struct Trace
    {
        int output = 0;       // physical output 1..8
        bool divider = false; // through the 1:10 divider
        QString name;         // "Выход 2 (1:10)"
        int shape = Line;
        double requested = 0.0; // Hz, as the set-up asks it; 0 for a level
        double fitted = 0.0;    // Hz, what plays; 0 for a level
        int periods = 0;        // whole periods in L; 0 for a level
        double periodSamples = 0.0;
        double minimum = 0.0; // V at the output, over the whole pattern
        double maximum = 0.0;
        double mean = 0.0;
        double rms = 0.0;
        bool clipped = false; // the pattern leaves the output's range
    };

    // The pattern setup plays. Stops early (figures incomplete, complete() false) once stop,
    // asked between blocks of samples, says so.
    static PatternPreview compute(const Setup& setup, const std::function<bool()>& stop = {});

    // The meter's name of an output: "Выход N (прямой)" or "Выход N (1:10)".
    static QString traceName(int output, bool divider);

    bool ok() const { return problem.isEmpty(); }
    bool complete() const { return finished; }
    QString problemText() const { return problem; } // why nothing would play
    bool cyclic() const { return cyclicMode; }
    // A stream with ExactStreaming: every channel at its requested frequency from its own phase,
    // nothing repeats; the figures and levels are those of the stream's first length() samples
    // and on.
    bool exactStream() const { return exactFrequency; }
    int divider() const { return chosenDivider; }
    double dacFrequency() const { return rate; }    // Hz per channel
    int length() const { return pattern.length(); } // L, samples per channel
    double seconds() const { return rate > 0 ? length() / rate : 0.0; }
    const QVector<Trace>& traces() const { return outputs; }
    // The samples of one period of the slowest channel (at least 2), for the first view.
    double longestPeriod() const;

    // Levels of trace at samples [begin, end) into out; indexes beyond the pattern wrap around,
    // as the repeated pattern plays them (a negative index counts from its end).
    void levels(int trace, double* out, qint64 begin, qint64 end) const;
    // The trace over samples [begin, end) as drawn in columns pixel columns, x in samples: every
    // sample while there are no more than columns, else a min/max envelope, two points per
    // column (its lowest and highest level), so that no swing within a column is lost.
    QPolygonF outline(int trace, double begin, double end, int columns) const;

private:
    bool figures(const std::function<bool()>& stop);
    static double clippedLevel(double volts, bool divider);

    QString problem;
    bool finished = false;
    bool cyclicMode = true;
    bool exactFrequency = false;
    ExactStream exact;
    int chosenDivider = GenerationPlan::fixedDivider;
    double rate = 0.0;
    SignalPattern pattern{1};
    QVector<Trace> outputs;
};

#endif // TERVANE_MODULES_PATTERNPREVIEW_H
