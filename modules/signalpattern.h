#ifndef TERVANE_MODULES_SIGNALPATTERN_H
#define TERVANE_MODULES_SIGNALPATTERN_H

#include "customsignal.h"

#include <QList>
#include <QVector>

// The one repeating pattern of a generation list: a common length L (samples per channel) that
// holds a whole number of periods of every channel, the channels' fitted frequencies and the
// samples of every shape in volts.
//
// Pure computation, no device and no Qt object: ModuleSenderVrd8 runs it under generationMutex;
// the tests and benchmarks run it on their own lists. The samples are computed on several threads;
// every value depends only on its index, so the result does not depend on the thread count.
class SignalPattern
{
public:
    // Largest pattern for the module's ring buffer, in words (the buffer holds 2097152).
    static constexpr int cyclicLimit = 2096895;
    // Largest streaming pattern, in samples of all channels (2 to the 27th).
    static constexpr int streamingLimit = 134217728;
    // Largest streaming transfer, in words.
    static constexpr double chunkWordLimit = 2096895.0;
    static constexpr double sineFactor = 6.283185307179586; // 2 pi

    // threads: how many threads synthesis may use; 0 means one per core.
    explicit SignalPattern(int threads = 0);

    // Lays out the pattern of records at dacFrequency (Hz per channel), fits every record's
    // frequency to it and fills every record's samples with L values. False, with nothing
    // changed, when a record other than Line has a frequency not above 0 or not below half
    // dacFrequency; failedSignal() then names it.
    bool build(QList<CustomSignal>& records, double dacFrequency, bool cyclic);

    int failedSignal() const { return failed; } // index of the rejected record, -1 if none
    int lengthLimit() const { return limit; }   // J: per-channel limit of the mode
    int length() const { return commonLength; } // L
    // Per record, after build: samples per period and periods in L (both fitted), and the
    // length of whole periods each record asked for before the common length was chosen.
    const QVector<double>& periodLengths() const { return spp; }
    const QVector<int>& periodCounts() const { return k; }
    const QVector<int>& patternLengths() const { return len; }

    // Building blocks, public for the tests and benchmarks.

    // Smallest number of periods of spp samples that makes a whole number of samples, or, if
    // there is none, the last count before one more period would reach limit; searched on up to
    // threads threads.
    static int periodCount(double spp, int limit, int threads = 1);
    // Common length of patterns of the given lengths within limit: the largest length if the
    // others divide it, else the doubled largest length while below limit, else
    // findCommonLength.
    static int commonLengthOf(const QVector<int>& lengths, int limit);
    // First length from the largest one up to below limit that every non-zero length divides;
    // limit itself if there is none.
    static int findCommonLength(const QVector<int>& lengths, int limit);
    // Periods of spp samples that L holds once the common length is known, at least k: exactly
    // k * L / len when the k periods of len samples were whole and tile L, else the whole
    // periods that fit (a quotient within 1e-9 of a whole number counting as that number, so
    // that rounding in L / spp never loses a period).
    static int fittedPeriods(int k, double spp, int len, int commonLength);
    // out[p] = sin((p * sineFactor) / s) * amplitude + offset for p in [begin, end), to within a
    // few units in the last place of the sine evaluated in double precision.
    static void sineSamples(double* out, qint64 begin, qint64 end, double s, double amplitude,
                            double offset);

private:
    void synthesise(QList<CustomSignal>& records) const;

    int threads;
    int failed = -1;
    int limit = 0;
    int commonLength = 0;
    QVector<double> spp; // samples per period
    QVector<int> len;    // whole periods' length
    QVector<int> k;      // periods
};

#endif // TERVANE_MODULES_SIGNALPATTERN_H
