#ifndef TERVANE_CORE_VRD8OUTPUT_H
#define TERVANE_CORE_VRD8OUTPUT_H

#include "core/customsignal.h"
#include "generationplan.h"
#include "vrd8api.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

class ModuleSenderVrd8;
struct Setup;

// One VRD8 driven without widgets: open, apply a set-up (reset, plan, configure, first block),
// start, stop, zero and close, through the same sequence and sender the window uses, so that the
// same set-up plays the same words. Owns its descriptor, generation list and sender, the sender in
// a thread of its own (the caller needs an event loop only for sendingLost). The operations are
// called from one thread, never the sender's.
class Vrd8Output
{
public:
    Vrd8Output();
    ~Vrd8Output();
    Vrd8Output(const Vrd8Output&) = delete;
    Vrd8Output& operator=(const Vrd8Output&) = delete;

    // The library's result code; a failure reported.
    int open(const QString& crateSerial, int slot);
    bool isOpened();
    // Reset, then what the set-up plays in the given mode configured and its first block sent.
    bool apply(const Setup& setup, bool cyclic);
    bool start();
    bool stop();
    bool isRunning();
    // Stopped if running, then 0 V on every output; the module stays open for the next apply.
    bool zero();
    // Stopped if running, zeroed and closed: 0 V on every output at the end. The steps that
    // failed ("zero", "close") in failed when given; a module no longer reached is not zeroed.
    bool close(QStringList* failed = nullptr);

    const TVRD8& module() const { return descriptor; }
    // What the last apply asked for (requests) and what plays (fitted frequencies).
    const GenerationPlan& requested() const { return plan; }
    const QList<CustomSignal>& played() const { return generationList; }
    double dacFrequency() const { return double(descriptor.dacFrequency); }
    ModuleSenderVrd8& dataSender() { return *sender; }

private:
    TVRD8 descriptor;
    GenerationPlan plan;
    QList<CustomSignal> generationList;
    QMutex generationMutex;
    QThread senderThread;
    ModuleSenderVrd8* sender = nullptr;
};

#endif // TERVANE_CORE_VRD8OUTPUT_H
