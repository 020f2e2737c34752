#ifndef TERVANE_RUN_STOPSIGNALS_H
#define TERVANE_RUN_STOPSIGNALS_H

#include <QObject>

class QSocketNotifier;

// SIGINT, SIGTERM and SIGHUP turned into a queued Qt signal of the main thread, so that a run
// ends through its ordinary stop: the output stopped, zeroed and closed, 0 V at the end. The
// handler itself only writes the signal number into a pipe.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    // Whether the handlers are installed.
    bool isWatching() const { return notifier != nullptr; }

signals:
    void arrived(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* notifier = nullptr;
};

#endif // TERVANE_RUN_STOPSIGNALS_H
