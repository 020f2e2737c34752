// Reads the monitor blocks of one module in a thread of its own, so that the window never waits
// on the socket; reconnects a second after the service went away or was not up yet.
#ifndef TERVANE_CRATESIM_SCOPE_MONITORREADER_H
#define TERVANE_CRATESIM_SCOPE_MONITORREADER_H

#include "protocol/messages.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MonitorReader : public QObject
{
    Q_OBJECT
public:
    explicit MonitorReader(QObject* parent = nullptr);
    ~MonitorReader() override; // stops and joins the thread

    void start(uint16_t port, const QString& crate, int slot);
    void stop();
    // The blocks read since the last call, in order.
    std::vector<cratesim::protocol::MonitorBlock> take();

signals:
    // Queued to the window: connected (outputs > 0) or why not (text in the service's words).
    void status(int outputs, const QString& text);

private:
    void run(uint16_t port, std::string crate, int slot);

    std::thread thread;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<cratesim::protocol::MonitorBlock> blocks; // guarded by mutex
};

#endif // TERVANE_CRATESIM_SCOPE_MONITORREADER_H
