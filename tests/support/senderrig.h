#ifndef TERVANE_TESTS_SUPPORT_SENDERRIG_H
#define TERVANE_TESTS_SUPPORT_SENDERRIG_H

#include "core/modulesendervrd8.h"
#include "core/signalpattern.h"
#include "support/crateservice.h"
#include "support/recording.h"

#include <QList>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

// A VRD8 opened on the simulated service and configured for a list, with a sender in a thread
// of its own, as the module object holds them. The service records every generation.
class SenderRig
{
public:
    explicit SenderRig(const QString& configuration = QString());
    ~SenderRig();

    bool open(const char* crate = "VRT-0001", int slot = 2);
    // Reset, channel table from the records' channels (direct outputs), divider 60.
    bool configure(const QList<CustomSignal>& signalList, bool cyclic);

    QTimer* timer() const { return sender->findChild<QTimer*>(); }
    // The generations recorded so far, once the count is reached (or after 30 s).
    QList<Recording> recordings(int count);

    static const QString defaultConfiguration;

    QTemporaryDir records;
    CrateService service;
    bool started = false;
    TVRD8 descriptor;
    QList<CustomSignal> list;
    // The pattern of the list as configured, laid out on a copy: what every output must play.
    SignalPattern reference;
    QMutex mutex;
    QThread thread;
    ModuleSenderVrd8* sender = nullptr;
};

// The output voltage the module makes of a value on a direct output.
double directOutputVolts(double volts);
// Index of the first recorded sample that is not sample (i mod L) of record's samples in a
// laid-out pattern (computed piece by piece) as a direct output puts it out, -1 if all are.
int firstMismatch(const QVector<float>& recorded, const SignalPattern& pattern, int record);

#endif // TERVANE_TESTS_SUPPORT_SENDERRIG_H
