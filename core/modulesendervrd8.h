#ifndef TERVANE_CORE_MODULESENDERVRD8_H
#define TERVANE_CORE_MODULESENDERVRD8_H

#include "backgroundtask.h"
#include "core/customsignal.h"
#include "exactstream.h"
#include "signalpattern.h"
#include "vrd8api.h"
#include "wordbuffer.h"

#include <QList>
#include <QObject>
#include <QSemaphore>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

class QMutex;

// Computes the common pattern of the generation list, fits the channel frequencies to it, and
// feeds the module: in cyclic mode the pattern once (its shortest part that repeats it whole);
// in streaming mode the pattern read cyclically into transfer blocks of a fixed duration, a
// margin of them queued before the DAC starts and one block per timer tick after, the ticks
// coming faster than the DAC plays a block so that the blocking VRD8_Send keeps the module's
// buffer topped up.
// Lives in its own thread (the timer and dataSender run there); prepareData, startSending,
// stopSending, isSending and computeFrequencyDivider are called directly from the module's
// callers' threads (GUI, engine, module), never from the sender thread. The pattern is laid out
// by SignalPattern, which also computes each block's samples: the records' sample tables stay
// empty. An exact stream (ExactStreaming) has no pattern: ExactStream computes each block from
// every channel's own phase, and the records keep their requested frequencies.
class ModuleSenderVrd8 : public QObject
{
    Q_OBJECT

public:
    ModuleSenderVrd8(TVRD8* descriptor, QList<CustomSignal>* channels, QMutex* mutex);
    ~ModuleSenderVrd8() override;

    // Block duration in ms after the pattern (cyclic) or the streaming margin has been sent; 0 on
    // failure (reported). exact, in streaming only: every channel at exactly its requested
    // frequency from its own phase (ExactStream), no common pattern and no fitting; the
    // records keep their frequencies.
    int prepareData(bool cyclic, bool exact = false);
    // A cyclic restart's pattern laid out and its samples computed in the background, while the
    // module is stopped, reset and configured: they depend on the records and the rate only. The
    // next prepareData(true) of the very same records at the very same rate has the threads that
    // computed them convert them into words; any other computes its own, as without this.
    void computeAhead(const QList<CustomSignal>& records, double dacFrequency);
    // Lets go of a pattern computed ahead that no prepareData took (a set-up that ended before
    // it): its threads wait for the words to be asked for. computeAhead and dropAhead may be
    // called from any thread; asked again for the pattern it is computing, computeAhead goes on
    // with it.
    void dropAhead();
    // Whether the last prepareData took the pattern computeAhead computed.
    bool patternComputedAhead() const { return fromAhead; }
    bool startSending();
    // meanwhile, if given, runs once the stop has been asked for, before its wait.
    bool stopSending(const std::function<void()>& meanwhile = nullptr);
    bool isSending();
    // True while a stop is in progress.
    bool isStopping();
    // Words of the stream the module has accepted since the last prepareData, the margin
    // included; read from any thread.
    qint64 streamedWords() const { return streamed.load(); }
    // Divider 0..60 for the generation list, or -1 after reporting a signal too fast.
    int computeFrequencyDivider();
    // True from a sendingLost until the next start: tells a late sendingLost from a current one.
    bool lostSinceStart() const { return lost.load(); }

signals:
    // Emitted once, from the sender thread, when a streaming send fails outright (the
    // connection or the module is gone); the ticks have stopped then and nothing more is sent
    // until the next startSending. The running state stays until stopSending.
    void sendingLost();

private slots:
    // Sender thread, one call per timer timeout in streaming mode: sends the block prepared one
    // tick earlier (or what the module has not yet accepted of it) and prepares the next.
    void dataSender();

private:
    // Starts (with interval ms) or stops the timer in its own thread and waits, yielding, until
    // it has; ends early if that thread is not running, since its timer cannot run then.
    void switchTimer(bool on, int interval);
    // The next block of the stream into codes, from frame position of the pattern on,
    // wrapping round at its end; the result of the conversion.
    int prepareBlock();
    // Frames [begin, end) of a block that starts at frame first of the pattern (of the stream
    // when it streams exactly), computed and converted into their place in codes; the result of
    // the conversion. Any thread.
    int convertFrames(qint64 first, int begin, int end);
    // Lays out the pattern, or the exact stream; false after reporting a signal too fast.
    bool layOut(bool cyclic, double dacFrequency);
    // Sends the margin of blocks before the DAC starts; false after reporting a failed send.
    bool sendMargin();
    // The background's part of computeAhead: the layout, then on the pool each slice's samples
    // and, once prepareData asks for them, its words.
    void computeAheadNow();
    void computeAheadSlice(int slice, int slices);
    // Whether the pattern computed ahead was laid out from the records of channels at
    // dacFrequency (it is let go when it was not); waits for its layout.
    bool aheadMatches(double dacFrequency);
    // The block's words from the samples computed ahead, into codes, and the pattern and the
    // records' fitted frequencies taken from it; the result of the conversion.
    int takeAhead();
    // dropAhead's work, with aheadUse held.
    void letAheadGo();

    TVRD8* descriptor;
    QList<CustomSignal>* channels;
    QMutex* mutex;
    QSemaphore runningSemaphore;  // 1 available while generation runs
    QSemaphore stoppingSemaphore; // 1 available while a stop is in progress
    int32_t blockWords = 0;
    int32_t lastSent = 0;
    // The pattern laid out by the last prepareData; each block's samples are computed from it.
    SignalPattern pattern;
    // The exact stream laid out by the last prepareData, when it streams exactly.
    ExactStream exact;
    bool exactStream = false;
    WordBuffer codes; // the words of a block
    QTimer timer;     // child of the sender, so that it moves into the sender thread with it
    int32_t blockMs = 0;
    int32_t patternLength = 0; // L, frames of the pattern
    // Frame of the pattern (of the stream when it streams exactly) the next prepared block
    // starts at.
    qint64 position = 0;
    int32_t accepted = 0;       // words of the prepared block the module has already taken
    bool shortReported = false; // a short send reported; cleared by the next full send
    // Whether the timer runs, as its own thread last set it; read by the callers' threads.
    std::atomic<bool> timerActive{false};
    std::atomic<qint64> streamed{0};
    std::atomic<bool> lost{false};
    // computeAhead's work: what it was given, what it laid out, and the first repeatLength frames
    // of its pattern's samples, interleaved as the words are; its state under its mutex.
    struct Ahead
    {
        QList<CustomSignal> asked;
        double rate = 0.0;
        QList<CustomSignal> fitted;
        SignalPattern pattern;
        std::vector<double> volts;
        enum class Layout
        {
            None,    // nothing computed ahead, or nothing that can be used
            Pending, // being laid out
            Ready,   // laid out; the samples being computed
        };
        enum class Words
        {
            Undecided, // the slices wait, their samples done
            Convert,   // into words at codes
            Drop,
        };
        std::mutex mutex;
        std::condition_variable changed;
        Layout layout = Layout::None;
        std::atomic<Words> words{Words::Drop}; // looked at without the mutex while awake
        uint32_t* codes = nullptr;
        std::atomic<int> failure{0};
        int slices = 0;                // the pool's slices computing it
        std::atomic<int> converted{0}; // slices that converted their words
    };
    Ahead ahead;
    // Held by whoever begins, takes or lets go of the pattern ahead: the GUI thread may begin
    // it at the key while the module thread sets up the restart before.
    std::mutex aheadUse;
    bool fromAhead = false;
    BackgroundTask aheadTask; // last: joined before the work it runs on goes
};

#endif // TERVANE_CORE_MODULESENDERVRD8_H
