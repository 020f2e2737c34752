#ifndef TERVANE_CORE_SIGNALPATTERN_H
#define TERVANE_CORE_SIGNALPATTERN_H

#include "core/customsignal.h"
#include "sinekernel.h"

#include <QList>
#include <QVector>

#include <optional>
#include <vector>

// The one repeating pattern of a generation list: a common length L (samples per channel) that
// holds a whole number of periods of every channel, the channels' fitted frequencies and the
// samples of every shape in volts.
//
// Pure computation, no device and no Qt object: ModuleSenderVrd8 lays it out under
// generationMutex and computes the samples of each transfer block as it goes, so that no table
// of L samples per channel is held (a streaming pattern may be 2^27 samples long); the tests and
// benchmarks also build whole tables. Every value depends only on its index, so the result does
// not depend on the thread count or on how the pattern is cut into pieces.
class SignalPattern
{
public:
    // Largest pattern for the module's ring buffer, in words (the buffer holds 2097152).
    static constexpr int cyclicLimit = 2096895;
    // Largest streaming pattern, in samples of all channels (2 to the 27th).
    static constexpr int streamingLimit = 134217728;
    // Largest streaming transfer, in words.
    static constexpr double chunkWordLimit = 2096895.0;
    static constexpr double sineFactor = SineKernel::sineFactor;

    // threads: how many threads synthesis may use; 0 means one per core.
    explicit SignalPattern(int threads = 0);

    // Lays out the pattern of records at dacFrequency (Hz per channel) and fits every record's
    // frequency to it; samples() then computes any part of it. False, with nothing changed, when
    // a record other than Line has a frequency not above 0 or not below half dacFrequency;
    // failedSignal() then names it.
    bool layOut(QList<CustomSignal>& records, double dacFrequency, bool cyclic);
    // layOut, and every record's samples filled with its L values (on several threads).
    bool build(QList<CustomSignal>& records, double dacFrequency, bool cyclic);
    // Samples [begin, end) of record (an index of the list laid out) into out[0 .. end - begin);
    // 0 <= begin <= end <= L. Safe to call from several threads at once.
    void samples(int record, double* out, qint64 begin, qint64 end) const;

    int failedSignal() const { return failed; } // index of the rejected record, -1 if none
    int lengthLimit() const { return limit; }   // J: per-channel limit of the mode
    int length() const { return commonLength; } // L
    // Cyclic: the shortest whole part of L that the samples of every record repeat bit for bit,
    // so that a module repeating that many frames plays exactly the pattern of L frames.
    // Streaming: L.
    int repeatLength() const { return repeat; }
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
    // How one record's samples are made: its sine kernel, whole periods laid out to copy from,
    // or its period formula per sample. A period shape's sample i lies at the phase
    // P = ((i * k) mod L) / k of its period (a fraction of s, exact in integers), so that its k
    // periods fill L exactly, none cut short; P / s is then m / L.
    struct Source
    {
        int shape = Line;
        double s = 0.0; // samples per period (fitted): L / k
        double amplitude = 0.0;
        double offset = 0.0;
        qint64 k = 1;      // periods in L
        qint64 length = 1; // L
        // The record's phase as a sample offset: sample i plays index (i + shift) mod L of the
        // pattern at phase 0, so the phase moves no value and changes no length.
        qint64 shift = 0;
        bool wholePeriod = true; // s is a whole number of samples
        double perLength = 1.0;  // 1 / L
        std::optional<SineKernel> sine;
        std::vector<double> periods;
        // The shape Table: its period's values and v · amplitude / peak as one factor.
        QVector<double> table;
        double tableScale = 0.0;
    };
    // count values of a period shape from sample i on, given m = (i * k) mod L.
    static void periodValues(const Source& x, double* out, qint64 m, qint64 count);
    // The sample offset that moves k periods in L by phase degrees, to the nearest step the
    // phases (i * k) mod L take: the run r = L / gcd(k, L) holds every phase j / r once, and
    // the offset is the sample whose phase is the nearest j / r.
    static qint64 phaseShift(double phase, qint64 k, qint64 length);

private:
    // sineRepeat: the index a sine's values repeat after, 0 for none (SineKernel).
    Source sourceOf(const CustomSignal& record, int periods, int sineRepeat) const;
    // Samples [begin, end) of x at phase 0, 0 <= begin <= end <= L.
    static void unshiftedSamples(const Source& x, double* out, qint64 begin, qint64 end);
    // The samples' repeat length of a record laid out with periods periods in L.
    int repeatOf(int shape, int periods) const;

    int threads;
    int failed = -1;
    int limit = 0;
    int commonLength = 0;
    int repeat = 0;
    QVector<double> spp; // samples per period
    QVector<int> len;    // whole periods' length
    QVector<int> k;      // periods
    std::vector<Source> sources;
};

#endif // TERVANE_CORE_SIGNALPATTERN_H
