#ifndef TERVANE_RUN_SETUPRUN_H
#define TERVANE_RUN_SETUPRUN_H

#include "core/runreport.h"
#include "core/setup.h"
#include "core/vrd8output.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

// One run of tervane-run: the set-up read, the module opened and set up, output started, and at
// the end (time up, a stop signal, the connection lost) stopped, zeroed and closed, so that every
// way out leaves 0 V on the outputs. Main thread; the event loop runs while the output does.
class SetupRun : public QObject
{
    Q_OBJECT

public:
    // The documented exit codes (packaging/man/tervane-run.1).
    enum Exit
    {
        Done = 0,              // ran and ended with 0 V (time up or a stop signal)
        SetupRefused = 1,      // the set-up file is refused, or the module cannot take it
        Usage = 2,             // wrong arguments, or the report cannot be opened
        ModuleUnavailable = 3, // no such crate or module, none found, or busy
        ConnectionLost = 4,    // the service or the module went away
        ModuleFailed = 5       // the module refused a step (open, configuration, start, zeroing)
    };

    struct Options
    {
        QString setupPath;
        QString crate; // empty: the first VRD8 the service lists
        int slot = 0;
        std::optional<bool> cyclic; // empty: the set-up's mode
        double seconds = 0.0;       // 0: until a stop signal
        QString reportPath;         // empty: no report
    };

    explicit SetupRun(const Options& options);
    // Runs to the end; the exit code.
    int run();

public slots:
    // SIGINT, SIGTERM or SIGHUP (the signal watcher): the run ends as when time is up.
    void stopBySignal();

private:
    int prepare();
    // The end of the run: stopped, the report's line, zeroed and closed; code unless closing fails.
    void finish(int code, const QString& event, const QString& why);
    // The first VRD8 listed into options; false with why (no service, or no VRD8 listed).
    bool findModule(QString& why);
    void showProgress();
    void watchConnection();
    RunReport::Output facts() const;

    Options options;
    Setup setup;
    Vrd8Output output;
    RunReport report;
    QTimer progress;
    QTimer watch;
    QTimer deadline;
    QElapsedTimer elapsed;
    bool progressShown = false;
    bool finished = false;
    int exitCode = Done;
};

#endif // TERVANE_RUN_SETUPRUN_H
