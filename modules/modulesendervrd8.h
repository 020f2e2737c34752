#ifndef TERVANE_MODULES_MODULESENDERVRD8_H
#define TERVANE_MODULES_MODULESENDERVRD8_H

#include "customsignal.h"
#include "vrd8api.h"

#include <QList>
#include <QObject>
#include <QSemaphore>
#include <QTimer>
#include <QVector>

#include <atomic>

class QMutex;

// Computes the common pattern of the generation list, fits the channel frequencies to it, and
// feeds the module: once in cyclic mode, half a block per timer tick in streaming mode.
// Lives in its own thread (the timer and dataSender run there); prepareData, startSending,
// stopSending, isSending and computeFrequencyDivider are called directly from the module's
// callers' threads (GUI, engine, module), never from the sender thread. The pattern itself is
// computed by SignalPattern.
class ModuleSenderVrd8 : public QObject
{
    Q_OBJECT

public:
    ModuleSenderVrd8(TVRD8* descriptor, QList<CustomSignal>* channels, QMutex* mutex);
    ~ModuleSenderVrd8() override;

    // Block duration in ms after the first block has been sent; 0 on failure (reported).
    int prepareData(bool cyclic);
    bool startSending();
    bool stopSending();
    bool isSending();
    // True while a stop is in progress.
    bool isStopping();
    // Words the streaming ticks have had accepted since the last start; read from any thread.
    qint64 streamedWords() const { return streamed.load(); }
    // Divider 0..60 for the generation list, or -1 after reporting a signal too fast.
    int computeFrequencyDivider();

signals:
    // Emitted once, from the sender thread, when a streaming send fails outright (the
    // connection or the module is gone); the ticks have stopped then and nothing more is sent
    // until the next startSending. The running state stays until stopSending.
    void sendingLost();

private slots:
    // Sender thread, one call per timer timeout in streaming mode: sends the half block
    // prepared one tick earlier and prepares the other half.
    void dataSender();

private:
    // Starts (with interval ms) or stops the timer in its own thread and waits, yielding, until
    // it has; ends early if that thread is not running, since its timer cannot run then.
    void switchTimer(bool on, int interval);
    // volts frames [first, end) of the block = frames [first, end) of chunk chunk.
    void copyFrames(int first, int end, int chunk);

    TVRD8* descriptor;
    QList<CustomSignal>* channels;
    QMutex* mutex;
    QSemaphore runningSemaphore;  // 1 available while generation runs
    QSemaphore stoppingSemaphore; // 1 available while a stop is in progress
    int32_t blockWords = 0;
    int32_t lastSent = 0;
    QVector<uint32_t> codes;
    QVector<double> volts;
    QTimer timer; // child of the sender, so that it moves into the sender thread with it
    int32_t blockMs = 0;
    int32_t chunkCount = 1;
    int32_t chunkIndex = 0;
    int32_t tick = 0;
    bool skipNextSend = false;
    // Whether the timer runs, as its own thread last set it; read by the callers' threads.
    std::atomic<bool> timerActive{false};
    std::atomic<qint64> streamed{0};
};

#endif // TERVANE_MODULES_MODULESENDERVRD8_H
