#ifndef TERVANE_APP_SIGNALWATCHER_H
#define TERVANE_APP_SIGNALWATCHER_H

#include <QPointer>
#include <QtGlobal>

#include <functional>
#include <mutex>
#include <thread>

class QObject;

// Turns SIGTERM, SIGINT and SIGHUP (a kill, Ctrl-C in the terminal, logging out) into the
// program's own orderly end: the first signal asks the owner, in the owner's thread, to shut
// down as a closed window does (stop, zero every output, close the module). The end is bounded:
// a second signal, or a shutdown that has not finished within limitMs of the first signal, ends
// the process at once with exit code 1 and a log line saying that the outputs were not zeroed.
//
// Qt Core only, no widgets: the window's entry and a command-line runner use it alike. One per
// process. The signal handler itself only writes the signal's number into a pipe (which is
// async-signal-safe); a thread of this object reads the pipe and keeps the time limit, so that
// neither depends on the owner's event loop still turning. SIGPIPE is ignored from then on: a
// reader of the standard error that went away must not end the program before the zeroing.
class SignalWatcher
{
public:
    explicit SignalWatcher(int limitMs = 5000);
    // Puts the signals' default actions back and ends the watching thread. Destroy it after
    // everything the shutdown involves, so that the limit also covers the destructors.
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // What the first signal runs, queued to context's thread; a signal that came before this
    // was set runs it now (queued as well). Once only.
    void onShutdownRequest(QObject* context, std::function<void()> request);

    bool installed() const { return readEnd >= 0; }

private:
    void watch();
    void firstSignal(int number);
    void runRequest(); // under lock
    [[noreturn]] void giveUp(const char* reason);

    const int limitMs;
    int readEnd = -1;
    int writeEnd = -1;
    std::thread thread;
    std::mutex lock; // guards the fields below, set from the owner's and the watching thread
    QPointer<QObject> context;
    std::function<void()> request;
    bool requested = false; // a first signal came
    bool ran = false;       // the request has been queued
};

#endif // TERVANE_APP_SIGNALWATCHER_H
