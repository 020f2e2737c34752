#ifndef TERVANE_MODULES_MODULESENDERVRD8_H
#define TERVANE_MODULES_MODULESENDERVRD8_H

#include "customsignal.h"
#include "vrd8api.h"

#include <QList>
#include <QObject>
#include <QSemaphore>
#include <QTimer>
#include <QVector>

class QMutex;

// Computes the common pattern of the generation list, fits the channel frequencies to it, and
// feeds the module: once in cyclic mode, half a block per timer tick in streaming mode.
// Lives in its own thread (the timer and dataSender run there); prepareData, startSending,
// stopSending, isSending and computeFrequencyDivider are called directly from the module's
// callers' threads (GUI, engine, module), never from the sender thread.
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
    // Divider 0..60 for the generation list, or -1 after reporting a signal too fast.
    int computeFrequencyDivider();

private slots:
    void dataSender();

private:
    TVRD8* descriptor;
    QList<CustomSignal>* channels;
    QMutex* mutex;
    QSemaphore runningSemaphore;  // 1 available while generation runs
    QSemaphore stoppingSemaphore; // 1 available while a stop is in progress
    int32_t blockWords = 0;
    int32_t lastSent = 0;
    QVector<uint32_t> codes;
    QVector<double> volts;
    QTimer timer;
    int32_t blockMs = 0;
    int32_t chunkCount = 1;
    int32_t chunkIndex = 0;
    int32_t tick = 0;
    bool skipNextSend = false;
};

#endif // TERVANE_MODULES_MODULESENDERVRD8_H
