#ifndef TERVANE_CORE_EXACTSTREAM_H
#define TERVANE_CORE_EXACTSTREAM_H

#include "core/customsignal.h"
#include "sinekernel.h"

#include <QList>
#include <QVector>
#include <QtGlobal>

#include <optional>
#include <vector>

// A stream in which every channel plays exactly its requested frequency: no common pattern and
// no fitting, each channel's samples computed block by block from its own phase.
//
// The phase is a 64-bit fixed-point fraction of a period (one unit is 2^-64 of a period) that
// advances by a whole number of units per sample, so the phase of any frame is
// start + frame * step, exactly, in wrapping 64-bit arithmetic: it never drifts, however long the
// stream runs, and a block computed on its own equals the same frames of any other cut. The step
// is the frequency over the rate rounded to one unit: about 1e-16 of the frequency at worst.
// Pure computation, no device; samples may be called from several threads at once.
class ExactStream
{
public:
    // Takes the records' shapes, levels, frequencies and phases at dacFrequency (Hz per
    // channel). False, with nothing changed, when a record other than Line has a frequency not
    // above 0 or not below half dacFrequency; failedSignal() then names it.
    bool layOut(const QList<CustomSignal>& records, double dacFrequency);
    // Samples of record (an index of the list laid out) for frames [first, first + count) of the
    // stream, frame 0 being the first one after the start, into out[0 .. count).
    void samples(int record, double* out, qint64 first, qint64 count) const;

    int failedSignal() const { return failed; } // index of the rejected record, -1 if none
    int size() const { return int(sources.size()); }

    // Phase units per sample of a frequency at a rate, below 2^63.
    static quint64 phaseStep(double frequency, double dacFrequency);
    // Phase units of a phase in degrees (any number of whole turns either way is the same).
    static quint64 phaseUnits(double degrees);
    // The fraction of a period, 0 <= u < 1, that phase units stand for.
    static double periodFraction(quint64 units);

private:
    struct Source
    {
        int shape = Line;
        double amplitude = 0.0;
        double offset = 0.0;
        quint64 start = 0; // phase units at frame 0
        quint64 step = 0;  // phase units per frame
        std::optional<SineKernel> sine;
        QVector<double> table; // the shape Table's period
        double tableScale = 0.0;
    };
    static void periodValues(const Source& x, double* out, quint64 phase, qint64 count);
    static void tableValues(const Source& x, double* out, quint64 phase, qint64 count);

    int failed = -1;
    std::vector<Source> sources;
};

#endif // TERVANE_CORE_EXACTSTREAM_H
