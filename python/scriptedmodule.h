#ifndef TERVANE_PYTHON_SCRIPTEDMODULE_H
#define TERVANE_PYTHON_SCRIPTEDMODULE_H

#include "core/runreport.h"
#include "core/setup.h"
#include "core/setupplan.h"
#include "core/vrd8output.h"
#include "scripterror.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

// One VRD8 as a script drives it: the set-up the script builds, and the core's output that plays
// it, opened, started, stopped, zeroed and closed through the same sequence as the window and
// tervane-run. Every failure throws a ScriptError carrying the core's report; every way out
// (close, the object's end, an interrupted wait) leaves 0 V. The set-up is touched only under the
// interpreter's lock; the operations on the module, which run without it, take the module's own
// lock, so that two threads of a script never drive the module at once. Never waits for the
// interpreter.
class ScriptedModule
{
public:
    ScriptedModule();
    ~ScriptedModule();
    ScriptedModule(const ScriptedModule&) = delete;
    ScriptedModule& operator=(const ScriptedModule&) = delete;

    // crate empty: the first VRD8 the service lists. reportPath empty: no report.
    void open(const QString& crate, int slot, const QString& reportPath);
    bool isOpen();
    // Stopped, 0 V, closed and the sender's thread ended; again is nothing.
    void close();

    Setup& setup() { return current; }
    // Channel n (1..8) as the script gives it; the frequencies rounded as their boxes round them.
    void setChannel(int n, SetupChannel channel);
    // Channel n plays one period of values as the window plays a loaded file (the shape Table:
    // the frequency rate / frames, the amplitude the peak unless given, in V, the offset in V).
    // Refused as an InvalidSetup error naming the channel, as files are refused.
    void setSamples(int n, const double* values, qint64 count, double rate,
                    std::optional<double> amplitude, double offset, OutputRange range);
    // The same from a CSV, text or WAV file (track 1-based), read as the window reads it.
    void loadWaveform(int n, const QString& path, int track, std::optional<double> amplitude,
                      double offset, OutputRange range);
    void load(const QString& path);
    // Refused (InvalidSetup) while a channel plays an array: a set-up file names a period's file.
    void save(const QString& path) const;
    // The set-up's problems on this module (on any module before open) as an InvalidSetup error.
    void check() const;
    // What setup plays in a mode, without the module; an InvalidSetup error when it cannot be
    // played. Any thread.
    static SetupPlan plan(const Setup& setup, bool cyclic);

    // Plays setup in the mode given (a running output restarts): configured, first block sent,
    // started. A failure leaves 0 V.
    void start(const Setup& setup, bool cyclic);
    void stop();
    bool isRunning();
    // Up to ms of output; throws when the connection or the stream was lost (the module closed).
    void pause(int ms);
    // Ctrl-C: stopped and 0 V, the module kept open.
    void interrupt();

    QString crate() const { return crateSerial; }
    int slot() const { return slotNumber; }
    QString serial() const;
    QString firmware() const;
    int outputs() const;

private:
    [[noreturn]] void fail(ScriptError::Kind kind, const QString& why);
    void takeWaveform(int n, const Waveform& waveform, std::optional<double> amplitude,
                      double offset, OutputRange range);
    [[noreturn]] void failStep(const QString& why);
    void requireOpen();
    void writeReport(const QString& event, const QString& message = QString());

    std::mutex operation; //!< one operation on output at a time (the script's threads)
    std::unique_ptr<Vrd8Output> output;
    Setup current;
    Setup playing; // the set-up of the running output, for the report
    bool cyclic = true;
    QString crateSerial;
    int slotNumber = 0;
    RunReport report;
};

#endif // TERVANE_PYTHON_SCRIPTEDMODULE_H
