#ifndef TERVANE_CORE_SETUPPLAN_H
#define TERVANE_CORE_SETUPPLAN_H

#include "core/customsignal.h"
#include "exactstream.h"
#include "generationplan.h"
#include "signalpattern.h"

#include <QList>
#include <QString>

#include <memory>

struct Setup;

// What a set-up plays in a mode, worked out without a module the way the module's sequence and
// sender work it out with one: the generation list and channel table, the divider, the DAC rate
// the library reports for them, the common length L, the frames the module is sent to repeat
// (cyclic) or read round (streaming), the fitted frequencies, and every sample in volts.
class SetupPlan
{
public:
    // The plan of setup; a stream with setup.exactStreaming plays every channel exactly at its
    // request (exact()). ok() false with the program's message when it cannot be played (no
    // channel, a signal too fast for the divider or the rate).
    static SetupPlan of(const Setup& setup, bool cyclic);

    bool ok() const { return error.isEmpty(); }
    const QString& failure() const { return error; }
    bool isCyclic() const { return cyclic; }
    // A stream of ExactStreaming: no common pattern, the requested frequencies play; length() is
    // then one second of the stream (the DAC rate rounded up), and samples() its first frames.
    bool isExact() const { return exactStream != nullptr; }
    int frequencyDivider() const { return divider; }
    double dacFrequency() const { return rate; }
    int length() const; // L (an exact stream's first second)
    // Frames the module is sent: the shortest whole repeat of L (cyclic), or L (streaming); 0
    // for an exact stream, which never repeats.
    int ringFrames() const;
    // Records with the requested frequencies, the channel table beside them.
    const GenerationPlan& requested() const { return plan; }
    // The same records with the fitted frequencies (the requested ones in an exact stream).
    const QList<CustomSignal>& played() const { return fitted; }
    // Samples [begin, end) of record into out[0 .. end - begin), in volts as synthesised (before
    // the DAC's codes); 0 <= begin <= end <= L (an exact stream's frames from its start, any
    // end). Any thread, several at once.
    void samples(int record, double* out, qint64 begin, qint64 end) const;

private:
    QString error;
    bool cyclic = true;
    int divider = GenerationPlan::fixedDivider;
    double rate = 0.0;
    GenerationPlan plan;
    QList<CustomSignal> fitted;
    std::shared_ptr<SignalPattern> pattern;
    std::shared_ptr<ExactStream> exactStream;
    int exactLength = 0;
};

#endif // TERVANE_CORE_SETUPPLAN_H
