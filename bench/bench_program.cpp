// The whole program in this process, as the user meets it: the real main window (offscreen, or on
// a display) on the simulated crate service (started here on a free port, the built-in crates).
//   startup           construction and show until the first crate report is in the crate list
//                     (report_ms, the iteration time) and the first VRD8 is current (module_ms,
//                     polled, about 10 ms coarse); beside them a bare main window shown
//                     (floor_ms)
//   restart/cyclic8, restart/cyclic8_record (offscreen), restart/x_cyclic8,
//   restart/x_cyclic8_record (QT_QPA_PLATFORM=xcb, under Xvfb with a window manager)
//                     Enter in a channel's voltage box while eight AC channels generate in cyclic
//                     mode, 50 ms after the voltage was typed (as a user's Enter comes;
//                     TERVANE_BENCH_IDLE_MS sets another pause), until the service's
//                     "start ring" line (total_ms, median of 31; mean_ms) and until the controls
//                     are unlocked (unlocked_ms); the x_ ones press Enter through the X server
//                     (XTest), the others hand it to the box in process; _record with the service
//                     recording every generation. Beside them the pattern computation
//                     (pattern_ms) and the work's limit measured in the same run (limit_ms: the
//                     distinct samples, 500 k sines at glibc's vector sine rate on all usable
//                     processors, and their 2 MB of words written into resident memory, overlapped
//                     with one 2 MB send over loopback TCP; medians of 5, measured warm), with
//                     total_ms / limit_ms as x_limit (mean_ms / limit_ms as mean_x_limit)
//   floor/x_key       the floor of a key through the X server into a Qt Widgets program: XTest
//                     Return to a bare line edit's keyPressEvent (in a shown, active main window
//                     and nothing else; QT_QPA_PLATFORM=xcb only)
//   floor/queued_signal
//                     the floor of the restart's hand-over to the module thread: a queued signal
//                     from this (GUI) thread to the slot of an object in an idle QThread
//                     Both medians of 31, after the restart's idle before its Enter each
//                     (idle_ms) and back to back (back_to_back_ms), the smaller the floor
//                     (limit_ms)
//   cpu/idle, cpu/cyclic8, cpu/stream1_500kHz
//                     CPU time of this process (all its threads; the service is another process)
//                     per second of wall time, as percent of one core (cpu_percent), over 10 s of
//                     the program's own event loop: the module selected and not generating;
//                     generating eight channels in cyclic mode; streaming one channel at the
//                     highest DAC rate, 500 kHz; and the same of the service (its process's CPU
//                     time, service_cpu_percent)
// bench/run-program-bench runs them and sets the figures beside their goals.

#include "core/signalpattern.h"
#include "floorrow.h"
#include "modules/inputgate.h"
#include "patternwork.h"
#include "physicallimits.h"
#include "servicelogwatch.h"
#include "support/mainwindowrig.h"
#include "support/programwindow.h"
#include "xkeysender.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

// The eight AC channels of the restart benchmark and the cyclic CPU figure: high range, mixed
// voltages and frequencies that do not divide the DAC rate, so the pattern is a long one.
struct AcChannel
{
    int millivolts;
    int hertz;
};
const AcChannel eightChannels[8] = {{1000, 1234}, {2000, 777},   {3000, 4321}, {1500, 999},
                                    {500, 31},    {6000, 15625}, {2500, 3},    {700, 10007}};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec * 1e-6;
}

// CPU seconds of the simulated services this process started (its children named cratesim).
double serviceCpuSeconds()
{
    double seconds = 0.0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs);
    for (const QString& task : tasks) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : children.readAll().split(' ')) {
            if (pid.trimmed().isEmpty())
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.trimmed())));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            if (!text.contains("(cratesim)"))
                continue;
            // After the command's closing parenthesis: state is field 3, utime 14, stime 15.
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 12)
                seconds += (fields[11].toDouble() + fields[12].toDouble()) / sysconf(_SC_CLK_TCK);
        }
    }
    return seconds;
}

// The median of five measurements.
template <typename Measure>
double medianOfFive(Measure measure)
{
    double values[5];
    for (double& value : values)
        value = measure();
    return PhysicalLimits::median(values, 5);
}

// Runs the application's event loop for ms milliseconds, as the program's exec() would.
void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits for a condition in the application's own event loop, looked at every millisecond. Not
// QTest::qWaitFor: that sleeps 10 ms at a time between rounds of events, and every call the
// module thread makes into the GUI thread would wait out such a sleep.
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    return done();
}

// The program's main window on its own service, the first VRD8 (VRT-0001 slot 2) current;
// the ends of the restarts' locks of the controls are time-stamped.
class BenchWindow : public ProgramWindow
{
public:
    // record: the service records every generation (cratesim --record), as the tests run it.
    explicit BenchWindow(bool record = false)
    {
        if (!failureText.isEmpty())
            return;
        // The real service does not record, unless asked to (the recorder must cost a restart
        // nothing: recording is measured beside not recording).
        if (!record) {
            service.stop();
            if (!service.start()) {
                failureText = QStringLiteral("the crate service did not start: ") + service.log();
                return;
            }
        }
        open(false);
        if (!failureText.isEmpty())
            return;
        if (QMessageBox* box = rig.moduleControls()->findChild<QMessageBox*>())
            if (auto* gate = box->findChild<InputGate*>())
                QObject::connect(gate, &InputGate::closedChanged, gate, [this](bool closed) {
                    if (!closed)
                        unlockedAt = ServiceLogWatch::now();
                });
    }

    // Channels 1..count on, AC on the high range, the values of eightChannels; the mode.
    bool setUp(int count, bool cyclic)
    {
        for (int n = 1; n <= count; ++n)
            if (!group(n)->isChecked())
                clickGroup(n);
        for (int n = 1; n <= count; ++n) {
            select(range(n), QStringLiteral("7 В"));
            if (!QTest::qWaitFor([&] { return voltage(n)->maximum() == 7000; }, 10000))
                return false;
            typeInto(voltage(n), QString::number(eightChannels[n - 1].millivolts));
            typeInto(frequency(n), QString::number(eightChannels[n - 1].hertz));
        }
        select(mode(),
               cyclic ? QStringLiteral("Циклический автогенератор") : QStringLiteral("Потоковый"));
        return QTest::qWaitFor(
            [&] { return voltage(count)->value() == eightChannels[count - 1].millivolts; }, 10000);
    }

    QString serviceLog() const { return service.log(); }
    QString serviceLogFile() const { return service.logFile(); }
    int64_t unlockedAt = 0; // steady-clock ns of the last unlock of the controls
};

// A main window that notes its first paint.
class PaintedWindow : public QMainWindow
{
public:
    bool painted = false;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        painted = true;
        QMainWindow::paintEvent(event);
    }
};

// The start-up's floor: a bare main window of this Qt, constructed and shown until its first
// paint, median of five.
double bareWindowMs()
{
    return medianOfFive([] {
        QElapsedTimer clock;
        clock.start();
        PaintedWindow window;
        window.resize(1500, 760);
        window.show();
        waitUntil([&] { return window.painted; }, 10000);
        return clock.nsecsElapsed() * 1e-6;
    });
}

void startup(benchmark::State& state)
{
    CrateService service;
    if (!service.start()) {
        state.SkipWithError("the crate service did not start");
        return;
    }
    double moduleMs = 0.0;
    for (auto _ : state) {
        WorkingDirectory directory;
        MainWindowRig rig;
        QElapsedTimer clock;
        qint64 reportAt = -1;
        clock.start();
        rig.open();
        QObject::connect(rig.crateList(), QOverload<int>::of(&QComboBox::currentIndexChanged),
                         [&](int index) {
                             if (index >= 0 && reportAt < 0)
                                 reportAt = clock.nsecsElapsed();
                         });
        const bool ready = waitUntil(
            [&] { return reportAt >= 0 && rig.moduleLed() == QStringLiteral("green"); }, 20000);
        const qint64 moduleAt = clock.nsecsElapsed();
        if (!ready) {
            state.SkipWithError("no crate report or no module");
            return;
        }
        state.SetIterationTime(reportAt * 1e-9);
        moduleMs += moduleAt * 1e-6;
        rig.close();
    }
    state.counters["module_ms"] = benchmark::Counter(moduleMs / state.iterations());
    state.counters["floor_ms"] = benchmark::Counter(bareWindowMs());
    service.stop();
}

// The pattern computation of a restart: the same records, the same rate, cyclic.
double patternMs()
{
    QList<CustomSignal> records;
    for (int n = 1; n <= 8; ++n) {
        CustomSignal record;
        record.channel = n;
        record.shape = Sine;
        record.amplitude = eightChannels[n - 1].millivolts * 1.4142135623730951 / 1000.0;
        record.frequency = eightChannels[n - 1].hertz;
        records.append(record);
    }
    SignalPattern pattern;
    QElapsedTimer clock;
    clock.start();
    pattern.layOut(records, 2000000.0 / (4 * 8), true);
    computeEverySample(pattern, records.size(), WorkerPool::shared(), WorkerPool::shared().size());
    return clock.nsecsElapsed() * 1e-6;
}

// The pause between typing and Enter: TERVANE_BENCH_IDLE_MS, 50 by default (0: Enter at once,
// behind the digits' slots and on a machine still busy with them).
int idleBeforeEnterMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("TERVANE_BENCH_IDLE_MS", &ok);
    return ok && ms >= 0 ? ms : 50;
}

// The restart's limit: only the work its output needs, each part at its best, measured five
// times in a row, warm (the restarts start from an idle machine, so this is the strictest floor
// for them): the distinct samples of the pattern (the shortest part that repeats it whole, 62 500
// frames of eight channels) at the vector sine rate on all usable processors and their words
// written once into resident memory, and one send of those words over loopback TCP. Computing
// and sending can overlap (the words sent in pieces as they are made), so the limit is the longer
// of the two, not their sum. Milliseconds per part into counters.
double restartLimitMs(benchmark::State& state)
{
    QList<CustomSignal> records;
    for (int n = 1; n <= 8; ++n) {
        CustomSignal record;
        record.shape = Sine;
        record.frequency = eightChannels[n - 1].hertz;
        records.append(record);
    }
    SignalPattern pattern;
    pattern.layOut(records, 2000000.0 / (4 * 8), true);
    const double words = double(pattern.repeatLength()) * 8;
    const double sines = words / medianOfFive([] {
                             return PhysicalLimits::sineRate(PhysicalLimits::usableCores());
                         });
    const std::size_t bytes = std::size_t(words) * sizeof(uint32_t);
    const double write = medianOfFive([&] { return PhysicalLimits::writeReusedSeconds(bytes); });
    const double tcp = medianOfFive([&] { return PhysicalLimits::loopbackTcpSeconds(bytes); });
    state.counters["limit_words"] = benchmark::Counter(words);
    state.counters["limit_sines_ms"] = benchmark::Counter(sines * 1e3);
    state.counters["limit_write_ms"] = benchmark::Counter(write * 1e3);
    state.counters["limit_tcp_ms"] = benchmark::Counter(tcp * 1e3);
    return std::max(sines + write, tcp) * 1e3;
}

// Enter in channel 1's voltage box while eight AC channels generate in cyclic mode, until the
// service's "start ring" line (total_ms, median) and until the controls are unlocked again
// (unlocked_ms, median). outside: the key goes through the X server (XTest, the program under
// Xvfb with a window manager), the whole path a user's key takes; otherwise it is handed to the
// box in this process (offscreen), the in-process breakdown. record: the service records.
void restartCyclic8(benchmark::State& state, bool outside, bool record)
{
    const int idleMs = idleBeforeEnterMs();
    XKeySender keys;
    if (outside && !keys.ready()) {
        state.SkipWithError("no X display with the XTest extension (run under Xvfb)");
        return;
    }
    BenchWindow w(record);
    if (!w.ready() || !w.setUp(8, true) || !w.startGenerating()) {
        state.SkipWithError(qPrintable(w.failure() + QStringLiteral(" (set-up)")));
        return;
    }
    if (!QTest::qWaitFor([&] { return !w.controlsLocked(); }, 20000)) {
        state.SkipWithError("the controls stayed locked");
        return;
    }
    if (outside) {
        w.rig.window->activateWindow();
        if (!QTest::qWaitForWindowActive(w.rig.window.get())) {
            state.SkipWithError("the window did not become active");
            return;
        }
    }
    ServiceLogWatch starts(w.serviceLogFile().toStdString(), "slot 2: start ring");
    if (!starts.watching()) {
        state.SkipWithError("cannot watch the service's log");
        return;
    }
    int value = eightChannels[0].millivolts;
    std::vector<double> totals, unlocks, patterns;
    for (auto _ : state) {
        value = value == 1000 ? 1001 : 1000;
        w.typeInto(w.voltage(1), QString::number(value));
        if (!QTest::qWaitFor([&] { return w.voltage(1)->value() == value; }, 10000)) {
            state.SkipWithError("the voltage was not taken");
            return;
        }
        // A user's Enter comes some time after the last digit: by then the module thread has
        // served the digits' own slots (each syncs the summary), which would otherwise queue
        // the restart behind them and count in its time.
        w.voltage(1)->setFocus();
        runEventLoop(idleMs);
        const size_t seen = starts.times().size();
        const int unlocked = w.controlsUnlockedCount();
        int64_t enterAt = 0;
        if (outside) {
            enterAt = keys.press(XKeySender::returnKey);
        } else {
            enterAt = ServiceLogWatch::now();
            QTest::keyClick(w.voltage(1), Qt::Key_Enter);
        }
        if (!waitUntil(
                [&] {
                    return starts.times().size() > seen && w.controlsUnlockedCount() > unlocked;
                },
                30000)) {
            state.SkipWithError("the restart did not end");
            return;
        }
        const double ms = (starts.times().at(seen) - enterAt) * 1e-6;
        state.SetIterationTime(ms * 1e-3);
        totals.push_back(ms);
        unlocks.push_back((w.unlockedAt - enterAt) * 1e-6);
        patterns.push_back(patternMs());
    }
    const double total = PhysicalLimits::median(totals.data(), int(totals.size()));
    const double limitMs = restartLimitMs(state);
    state.counters["total_ms"] = benchmark::Counter(total);
    state.counters["mean_ms"] = benchmark::Counter(
        std::accumulate(totals.begin(), totals.end(), 0.0) / double(totals.size()));
    state.counters["unlocked_ms"] =
        benchmark::Counter(PhysicalLimits::median(unlocks.data(), int(unlocks.size())));
    state.counters["pattern_ms"] =
        benchmark::Counter(PhysicalLimits::median(patterns.data(), int(patterns.size())));
    state.counters["limit_ms"] = benchmark::Counter(limitMs);
    state.counters["x_limit"] = benchmark::Counter(total / limitMs);
    state.counters["mean_x_limit"] = benchmark::Counter(state.counters["mean_ms"] / limitMs);
    state.counters["wait_boxes"] = benchmark::Counter(w.waitBoxShown());
    if (qEnvironmentVariableIsSet("TERVANE_BENCH_SERVICE_LOG"))
        std::fputs(qPrintable(w.serviceLog()), stderr);
}

// A bare line edit that notes when a Return reaches its keyPressEvent.
class ReturnEdit : public QLineEdit
{
public:
    int returns = 0;
    int64_t returnAt = 0; // steady-clock ns

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return) {
            returnAt = ServiceLogWatch::now();
            ++returns;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// A median of exchanges, each after idleMs of this thread's event loop with nothing to do.
template <typename Exchange>
double afterIdle(int idleMs, Exchange exchange)
{
    return PhysicalLimits::medianOf(PhysicalLimits::exchanges, [&]() -> double {
        runEventLoop(idleMs);
        return exchange();
    });
}

void xKeyFloor(benchmark::State& state)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        state.SkipWithError("the X key needs an X display (QT_QPA_PLATFORM=xcb, under Xvfb)");
        return;
    }
    XKeySender keys;
    QMainWindow window;
    auto* edit = new ReturnEdit;
    window.setCentralWidget(edit);
    window.show();
    window.activateWindow();
    if (!keys.ready() || !QTest::qWaitForWindowActive(&window)) {
        state.SkipWithError("no XTest, or the window did not become active");
        return;
    }
    edit->setFocus();
    floorRow(state, idleBeforeEnterMs(), [&](int idleMs) {
        return afterIdle(idleMs, [&]() -> double {
            const int returns = edit->returns;
            const int64_t pressedAt = keys.press(XKeySender::returnKey);
            if (pressedAt < 0 || !waitUntil([&] { return edit->returns > returns; }, 10000))
                return NAN;
            return (edit->returnAt - pressedAt) * 1e-9;
        });
    });
}

// The GUI thread's side of the hand-over: the signal the restart goes out by.
class Handover : public QObject
{
    Q_OBJECT
signals:
    void restart();
};

// The module thread's side: an object that notes when its slot is entered.
class SlotEntry : public QObject
{
    Q_OBJECT
public:
    std::atomic<int> entries{0};
    std::atomic<int64_t> enteredAt{0}; // steady-clock ns

public slots:
    void enter()
    {
        enteredAt.store(ServiceLogWatch::now());
        entries.fetch_add(1);
    }
};

void queuedSignalFloor(benchmark::State& state)
{
    QThread thread;
    SlotEntry entry;
    entry.moveToThread(&thread);
    Handover handover;
    QObject::connect(&handover, &Handover::restart, &entry, &SlotEntry::enter,
                     Qt::QueuedConnection);
    thread.start();
    floorRow(state, idleBeforeEnterMs(), [&](int idleMs) {
        return afterIdle(idleMs, [&]() -> double {
            const int entries = entry.entries.load();
            const int64_t emittedAt = ServiceLogWatch::now();
            emit handover.restart();
            if (!waitUntil([&] { return entry.entries.load() > entries; }, 10000))
                return NAN;
            return (entry.enteredAt.load() - emittedAt) * 1e-9;
        });
    });
    thread.quit();
    thread.wait();
}

// CPU while the program runs its event loop for 10 s; channels 0: idle.
void cpu(benchmark::State& state, int channels, bool cyclic)
{
    BenchWindow w;
    if (!w.ready()) {
        state.SkipWithError(qPrintable(w.failure()));
        return;
    }
    if (channels > 0) {
        if (!w.setUp(channels, cyclic) || !w.startGenerating()) {
            state.SkipWithError("generation did not start");
            return;
        }
        if (!QTest::qWaitFor([&] { return !w.waitBoxVisible(); }, 20000)) {
            state.SkipWithError("the wait box stayed");
            return;
        }
    }
    runEventLoop(1000); // settle after the start
    double percent = 0.0;
    double servicePercent = 0.0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        const double serviceBefore = serviceCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        runEventLoop(10000);
        const double wall = clock.nsecsElapsed() * 1e-9;
        state.SetIterationTime(wall);
        percent += 100.0 * (cpuSeconds() - before) / wall;
        servicePercent += 100.0 * (serviceCpuSeconds() - serviceBefore) / wall;
    }
    state.counters["cpu_percent"] = benchmark::Counter(percent / state.iterations());
    state.counters["service_cpu_percent"] = benchmark::Counter(servicePercent / state.iterations());
    if (channels > 0 && !w.generating())
        state.SkipWithError("generation ended on its own");
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("startup", startup)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
    const bool display = qgetenv("QT_QPA_PLATFORM") == "xcb";
    for (const bool record : {false, true}) {
        const std::string tail = record ? "_record" : "";
        // The key through the X server needs a display; offscreen, the in-process restart.
        benchmark::RegisterBenchmark(
            ((display ? "restart/x_cyclic8" : "restart/cyclic8") + tail).c_str(),
            [display, record](benchmark::State& s) { restartCyclic8(s, display, record); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(31);
    }
    benchmark::RegisterBenchmark("floor/x_key", xKeyFloor)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("floor/queued_signal", queuedSignalFloor)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("cpu/idle", [](benchmark::State& s) { cpu(s, 0, true); })
        ->Unit(benchmark::kSecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("cpu/cyclic8", [](benchmark::State& s) { cpu(s, 8, true); })
        ->Unit(benchmark::kSecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("cpu/stream1_500kHz",
                                 [](benchmark::State& s) { cpu(s, 1, false); })
        ->Unit(benchmark::kSecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "bench_program.moc"
