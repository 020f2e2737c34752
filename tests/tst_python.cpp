// `import tervane` as a script uses it: /usr/bin/python3 runs scripts against the simulated
// service, and the service's recordings judge them. The same set-up from Python, the window and
// tervane-run plays the same words; the plan made without the module holds the recording's
// divider, rate, fitted frequencies and samples; every failure is the right exception with the
// library's code and text and leaves 0 V; Ctrl-C, an exception in the block, a collected module
// and the interpreter's exit all leave 0 V; the examples of docs/scripting.md run as they stand.
#include "app/mainwindow.h"
#include "app/setupmenu.h"
#include "core/generationplan.h"
#include "engine/engine.h"
#include "support/meter.h"
#include "support/programwindow.h"
#include "support/realtime.h"
#include "support/recording.h"
#include "support/servicetestcase.h"
#include "vrd8api.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>

#ifndef TERVANE_PYTHON_EXECUTABLE // the module is not built: the test is disabled
// The two macros are spliced into string literals below, so they need some value for the file to
// compile without the module.
#define TERVANE_PYTHON_EXECUTABLE "/usr/bin/python3"
#define TERVANE_PYTHON_DIR ""
#endif

namespace {

// Put before each script that startScript runs. say() prints one JSON object per line, which
// finishScript recognises by its opening brace. The flush matters: Python buffers output to a
// pipe, and ctrlC() waits for a line while the script is still running.
const QString prelude = QStringLiteral("import json, sys, tervane\n"
                                       "def say(**what):\n"
                                       "    print(json.dumps(what), flush=True)\n");

// The defaults describe a script that did not succeed: exitCode stays -1 when the script had to be
// killed, so a check for exit code 0 fails without a separate timeout flag.
struct Script
{
    int exitCode = -1;
    bool crashed = false; // ended by a signal (an uncaught KeyboardInterrupt re-raises SIGINT)
    QString output;
    QString errors;
    QList<QJsonObject> lines; // the JSON lines the script printed
};

// The service's port (set by the fixture) and the built module. A sanitized module loads into
// the uninstrumented interpreter only behind the sanitizer's runtime (TERVANE_PRELOAD).
QProcessEnvironment scriptEnvironment()
{
    // Copied at the moment of the call, so the service must have been started before a script is;
    // a port set later would not reach it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // insert() replaces an inherited PYTHONPATH, so a path from the caller's environment cannot
    // bring in another copy of the module.
    environment.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(TERVANE_PYTHON_DIR));
    // Set for the child alone: the runtime named here is not preloaded into the test program
    // itself.
    const QString preload = qEnvironmentVariable("TERVANE_PRELOAD");
    if (!preload.isEmpty())
        environment.insert(QStringLiteral("LD_PRELOAD"), preload);
    return environment;
}

// Returns as soon as the process is launched, so that ctrlC() can talk to a running script. The
// process belongs to parent, which has to outlive each use of it. With -c, Python puts the
// arguments at sys.argv[1] and up.
QProcess* startScript(const QString& body, const QStringList& arguments, QObject* parent)
{
    auto* process = new QProcess(parent);
    process->setProcessEnvironment(scriptEnvironment());
    // Tracebacks stay apart from the JSON lines, and the errors can be shown or searched by
    // themselves.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(QStringLiteral(TERVANE_PYTHON_EXECUTABLE),
                   QStringList{QStringLiteral("-c"), prelude + body} + arguments);
    return process;
}

// Blocks until the script ends and collects what it left in its pipes. Lines that the caller has
// already taken with readLine() are not in the result.
Script finishScript(QProcess* process)
{
    Script script;
    // waitForFinished() also returns false for a process that did not start or whose end was
    // already handled, and both are then reported as a script that did not end. So call this
    // before running the event loop past the script's end.
    if (!process->waitForFinished(120000)) {
        process->kill();
        // Reaps the killed process before its owner destroys the QProcess.
        process->waitForFinished();
        script.errors = QStringLiteral("the script did not end");
        // The output is left unread here; exitCode is still -1.
        return script;
    }
    // Taken first because QProcess's exit code means something only after a normal exit; after a
    // signal the tests go by crashed.
    script.crashed = process->exitStatus() != QProcess::NormalExit;
    script.exitCode = process->exitCode();
    script.output = QString::fromUtf8(process->readAllStandardOutput());
    script.errors = QString::fromUtf8(process->readAllStandardError());
    // Lines that do not begin with a brace stay in output alone. A line that does begin with one
    // but does not parse adds an empty object, so it still counts in lines.size().
    for (const QString& line : script.output.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1Char('{')))
            script.lines << QJsonDocument::fromJson(line.toUtf8()).object();
    return script;
}

// The one-shot form of startScript and finishScript: the local owner deletes the process on
// return, and the Script holds copies of what was read.
Script runScript(const QString& body, const QStringList& arguments = {})
{
    QObject owner;
    return finishScript(startScript(body, arguments, &owner));
}

// The library's own text of a code, decoded as the program decodes it.
QString libraryText(int code)
{
    return QTextCodec::codecForName("Windows-1251")->toUnicode(VRD8_GetErrorString(code));
}

// Reads what the scripts write with astype('<f8').tofile(): bare little-endian doubles without a
// header, copied as they lie, so the host must be little-endian too. A file that cannot be opened
// gives an empty vector, which the size check in comparePlan then refuses.
QVector<double> readDoubles(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Integer division keeps whole values: 8000 bytes give 1000 doubles, and a tail shorter than 8
    // bytes would be dropped. The copy below takes its length from this count, so it stays inside
    // both buffers.
    QVector<double> values(bytes.size() / int(sizeof(double)));
    std::memcpy(values.data(), bytes.constData(), size_t(values.size()) * sizeof(double));
    return values;
}

// The plan against the recording it made: the module's figures, the fitted frequencies against
// the meter's (a level has none), and the first L samples against the recorded volts, held at
// the range's limits, to within one step of the DAC's code.
void comparePlan(const QJsonObject& plan, const QVector<double>& samples, const Recording& recorded)
{
    // QCOMPARE, QVERIFY and QFAIL return from comparePlan alone. The test is marked as failed, yet
    // the caller goes on with its next statement.
    QCOMPARE(plan.value("divider").toInt(), recorded.divider);
    // QCOMPARE on doubles is a fuzzy comparison, relative to about 1e-12, so the trip through JSON
    // text does no harm.
    QCOMPARE(plan.value("dac_rate").toDouble(), recorded.dacFrequency);
    const QJsonArray channels = plan.value("channels").toArray();
    QCOMPARE(channels.size(), recorded.tracks.size());
    const int length = plan.value("length").toInt();
    // The samples lie channel after channel, not interleaved: with 2 channels and a length of
    // 1000, sample 5 of the second channel is at index 1005.
    QCOMPARE(samples.size(), channels.size() * length);
    // A ring is loaded once, one word per channel and frame, so its word count is fixed by the
    // plan. A stream's count depends on how long it ran and is not compared. The cast comes before
    // the product so that it is formed in 64 bits.
    if (recorded.mode == QLatin1String("ring"))
        QCOMPARE(recorded.wordsReceived,
                 qint64(plan.value("ring_frames").toInt()) * channels.size());
    // Plan, recording and meter are walked by one index, so the three must list the channels in
    // the same order; the output numbers compared in the loop confirm it for plan and recording.
    const QJsonArray meter = meterTracks(recorded);
    QCOMPARE(meter.size(), channels.size());
    for (int i = 0; i < channels.size(); ++i) {
        const QJsonObject channel = channels.at(i).toObject();
        const RecordedTrack& track = recorded.tracks.at(i);
        QCOMPARE(channel.value("output").toInt(), track.output);
        QCOMPARE(channel.value("divider").toBool(), track.divider);
        // The shape "line" is the constant level, for which there is no frequency to measure.
        if (channel.value("shape").toString() != QLatin1String("line")) {
            const double fitted = channel.value("frequency").toDouble();
            const double measured = meter.at(i).toObject().value("frequency").toDouble();
            // The tolerance is relative, one part in a million: 0.001 Hz at 1000 Hz.
            QVERIFY2(qAbs(fitted - measured) <= fitted * 1e-6,
                     qPrintable(QStringLiteral("%1 Hz planned, %2 Hz measured")
                                    .arg(fitted, 0, 'f', 6)
                                    .arg(measured, 0, 'f', 6)));
        }
        // With the output divider on, full scale is 1 V instead of 10 V, and the step shrinks with
        // it: 2 * 10 / 65536 is about 0.000305 V, 2 * 1 / 65536 about 0.0000305 V.
        const double limit = track.divider ? 1.0 : 10.0;
        const double step = 2 * limit / 65536;
        // The recording may be shorter or longer than the planned length, so only the common part
        // is compared. The check that follows keeps an empty recording from passing without a
        // single comparison.
        const int compared = qMin(length, track.volts.size());
        QVERIFY(compared > 0);
        for (int x = 0; x < compared; ++x) {
            // The planned samples may lie beyond what the output can give. A planned 14 V is
            // compared as 10 V, since that is where the recording stays.
            const double planned = qBound(-limit, samples.at(i * length + x), limit);
            if (qAbs(planned - double(track.volts.at(x))) > step)
                QFAIL(qPrintable(QStringLiteral("track %1 sample %2: %3 V planned, %4 V played")
                                     .arg(i)
                                     .arg(x)
                                     .arg(planned, 0, 'f', 6)
                                     .arg(track.volts.at(x), 0, 'f', 6)));
        }
    }
}

// The window and the service it records into.
class RunWindow : public ProgramWindow
{
public:
    RunWindow() : ProgramWindow(true) {}
};

} // namespace

// QtTest runs the private slots in the order declared, and a slot with a _data companion once per
// row. The tests that compare with the window get their service from RunWindow; the others call
// startRecordingService() first. In both cases the service has to be up before a script starts.
class TestPython : public ServiceTestCase
{
    Q_OBJECT

private slots:
    void playsTheWindowsWords_data();
    void playsTheWindowsWords();
    void failures_data();
    void failures();
    void connectionLost();
    void ctrlC_data();
    void ctrlC();
    void leavesZero_data();
    void leavesZero();
    void exactStream();
    void samplesPlayAsTheFile_data();
    void samplesPlayAsTheFile();
    void waitLetsOtherThreadsRun();
    void crateList();
    void docsExamples();
};

// The statements are written without indentation, because the test moves them into its with block.
// They must not contain a percent sign followed by a digit, since the mode is filled in with arg()
// after they have been joined in.
void TestPython::playsTheWindowsWords_data()
{
    QTest::addColumn<QString>("statements"); // on the module m
    QTest::addColumn<QString>("mode");
    QTest::newRow("sine and level, cyclic")
        << QStringLiteral("m.channel(1).ac(rms=1.0, frequency=1000.0, range='7V')\n"
                          "m.channel(2).dc(-2.5, range='10V')\n")
        << QStringLiteral("cyclic");
    QTest::newRow("three channels, stream")
        << QStringLiteral("m.channel(1).ac(rms=0.5, frequency=123.456)\n"
                          "m.channel(2).ac(rms=3.0, frequency=7.0, range='7V')\n"
                          "m.channel(4).dc(0.3)\n")
        << QStringLiteral("stream");
    // Here the divider is worked out for the signal, so comparePlan's check of the divider and
    // rate covers a computed value too.
    QTest::newRow("custom triangle, divider computed, stream")
        << QStringLiteral("m.divider_adjustment = True\n"
                          "m.channel(3).custom('triangle', frequency=123.456, amplitude=2.0, "
                          "offset=1.0)\n")
        << QStringLiteral("stream");
    // The pulse is what clips: 9 V of amplitude on an offset of 5 V asks for 14 V from a 10 V
    // output. The 7 V rms sine peaks at about 9.9 V and still fits.
    QTest::newRow("five channels with clipping and a phase, cyclic")
        << QStringLiteral("m.accuracy_freq = 1\n"
                          "m.channel(1).ac(rms=7.0, frequency=1500.5, range='7V')\n"
                          "m.channel(2).dc(9.0, range='10V')\n"
                          "m.channel(3).custom('saw', frequency=2000.0, amplitude=0.5, "
                          "offset=-0.2, phase=90.0)\n"
                          "m.channel(5).custom('pulse', frequency=333.3, amplitude=9.0, "
                          "offset=5.0)\n"
                          "m.channel(8).ac(rms=0.7, frequency=31249.0, range='0.7V')\n")
        << QStringLiteral("cyclic");
}

void TestPython::playsTheWindowsWords()
{
    QFETCH(QString, statements);
    QFETCH(QString, mode);
    QTemporaryDir folder;
    const QString setupPath = folder.filePath(QStringLiteral("set.tvs"));
    const QString samplesPath = folder.filePath(QStringLiteral("samples.f64"));

    // Constructed before the script is run, because it brings up the service that the script
    // connects to, and kept to the end because the window plays last.
    RunWindow w;
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    // The window's start-up closed (and so zeroed) every VRD8 it looked at.
    QVERIFY(w.crateService().allRecorded());
    // Recordings from the window's start-up are already there, so later ones are addressed
    // relative to this count.
    const int before = w.recordings().size();
    // The script saves its set-up, plans, writes the planned samples out and then starts that same
    // plan object, so the recording can be held against exactly those samples. The array passed as
    // out is first filled with fives, so equality afterwards shows that samples() really wrote
    // into it. The statements are copied before replace(), which changes a string in place.
    const QString body =
        QStringLiteral("with tervane.open('VRT-0001', slot=5, report=sys.argv[3]) as m:\n"
                       "    m.name = 'из Python'\n"
                       "    m.mode = '%1'\n") +
        QString(statements)
            .replace(QRegularExpression(QStringLiteral("^"), QRegularExpression::MultilineOption),
                     QStringLiteral("    ")) +
        QStringLiteral(
            "    m.save(sys.argv[1])\n"
            "    plan = m.plan()\n"
            "    samples = plan.samples()\n"
            "    again = samples * 0 + 5\n"
            "    assert plan.samples(out=again) is not None and (again == samples).all()\n"
            "    samples.astype('<f8').tofile(sys.argv[2])\n"
            "    say(divider=plan.divider, dac_rate=plan.dac_rate, length=plan.length,\n"
            "        ring_frames=plan.ring_frames,\n"
            "        channels=[c._asdict() for c in plan.channels])\n"
            "    m.start(plan)\n"
            "    m.wait(1.0)\n"
            "    m.stop()\n");
    // The three paths are passed in the order in which the script reads sys.argv: the set-up file,
    // the samples, the report.
    const QString reportPath = folder.filePath(QStringLiteral("report.jsonl"));
    const Script script = runScript(body.arg(mode), {setupPath, samplesPath, reportPath});
    QVERIFY2(script.exitCode == 0 && !script.crashed, qPrintable(script.errors));
    // The script calls say() once; another line count would mean that the object at index 0 is not
    // surely the plan.
    QCOMPARE(script.lines.size(), 1);
    QVERIFY(w.crateService().allRecorded());
    // Read after allRecorded() has confirmed that the service is done; the list is a snapshot and
    // is fetched again once further players have run.
    QList<Recording> recordings = w.recordings();
    // The script's output, then its zeroing at the block's end.
    QCOMPARE(recordings.size(), before + 2);
    const Recording python = recordings.at(before);
    QVERIFY(allZero(recordings.at(before + 1)));
    // The same plan was passed to start(), so a difference here lies between planning and playing,
    // not between two plans.
    comparePlan(script.lines.at(0), readDoubles(samplesPath), python);
    // The report tells what played: the plan's figures, the start and the stop.
    QFile reportFile(reportPath);
    QVERIFY(reportFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> reportLines = reportFile.readAll().trimmed().split('\n');
    // One line for start and one for stop, each a JSON object of its own; trimmed() removes the
    // final newline, which would otherwise split off an empty third entry.
    QCOMPARE(reportLines.size(), 2);
    const QJsonObject started = QJsonDocument::fromJson(reportLines.at(0)).object();
    QCOMPARE(started.value("event").toString(), QStringLiteral("start"));
    QCOMPARE(QJsonDocument::fromJson(reportLines.at(1)).object().value("event").toString(),
             QStringLiteral("stop"));
    QCOMPARE(started.value("setup").toString(), QStringLiteral("из Python"));
    QCOMPARE(started.value("dacRateHz").toDouble(), python.dacFrequency);
    const QJsonArray planned = script.lines.at(0).value("channels").toArray();
    const QJsonArray reported = started.value("channels").toArray();
    QCOMPARE(reported.size(), planned.size());
    // A null or absent frequency reads as 0 on both sides, so a level's entry passes as long as
    // neither the plan nor the report gives it one.
    for (int i = 0; i < planned.size(); ++i)
        QCOMPARE(reported.at(i).toObject().value("fittedHz").toDouble(),
                 planned.at(i).toObject().value("frequency").toDouble());

    // The window plays the set-up file the script wrote, on slot 2.
    QVERIFY(w.menu()->open(setupPath));
    // Generation is started only after the module has come round from the newly opened set-up.
    QVERIFY(w.moduleCameRound());
    QVERIFY(w.startGenerating());
    const Recording window = w.stopAndRecord();
    QString why;
    // sameOutput() fills in why when the two differ, and that text becomes the failure message.
    QVERIFY2(sameOutput(window, python, &why), qPrintable(why));

    // tervane-run plays it on slot 5 again.
    QProcess run;
    // Slot 5 is free again because the script's with block has closed it.
    run.start(QStringLiteral(TERVANE_RUN_EXECUTABLE),
              {setupPath, QStringLiteral("--crate"), QStringLiteral("VRT-0001"),
               QStringLiteral("--slot"), QStringLiteral("5"), QStringLiteral("--seconds"),
               QStringLiteral("1")});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(w.crateService().allRecorded());
    // Counted from before: if it was 3, Python's output is at 3, its zeroing at 4, the window's
    // output at 5, tervane-run's at 6 and its zeroing at 7, which makes 8 in all.
    recordings = w.recordings();
    QCOMPARE(recordings.size(), before + 5); // the window's, then tervane-run's and its zeroing
    QVERIFY2(sameOutput(recordings.at(before + 3), python, &why), qPrintable(why));
    // Only a stream depends on words arriving in time; a ring repeats what was loaded into it
    // once.
    if (python.mode == QLatin1String("stream")) {
        VERIFY_NO_UNDERRUNS(python.underruns);
        VERIFY_NO_UNDERRUNS(window.underruns);
        VERIFY_NO_UNDERRUNS(recordings.at(before + 3).underruns);
    }
}

// Each row pairs a script that must fail with the exception expected from it. The configuration is
// the simulated service's, used to order a fault. A code of 0 means that the module itself
// refused, without a library error, and message is a part that the exception's text must contain.
void TestPython::failures_data()
{
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<QString>("body"); // may raise; the error is reported by the test's wrapper
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("played"); // the module took a configuration before the failure

    // Already indented by four spaces, to follow slot2, which opens a with block.
    const QString sine = QStringLiteral("    m.channel(1).ac(rms=0.5, frequency=1000.0)\n");
    const QString slot2 = QStringLiteral("with tervane.open('VRT-0001', slot=2) as m:\n");
    QTest::newRow("voltage above the range")
        << QString()
        << slot2 + QStringLiteral("    m.channel(1).ac(rms=8.0, frequency=1000.0, range='7V')\n"
                                  "    m.start('cyclic')\n")
        << "InvalidSetupError" << 0
        << QStringLiteral("канал 1: напряжение AC (диапазон 7 В) 8000 мВ вне пределов 0…7000 мВ")
        << false;
    // The second channel matters although its own frequency is harmless: the limit of 124999 Hz in
    // the message is the one for two enabled channels.
    QTest::newRow("frequency above the shared rate")
        << QString()
        << slot2 + QStringLiteral("    m.channel(1).ac(rms=0.5, frequency=200000.0)\n"
                                  "    m.channel(2).ac(rms=0.5, frequency=1000.0)\n"
                                  "    m.start('stream')\n")
        << "InvalidSetupError" << 0
        << QStringLiteral("канал 1: частота 200000 Гц вне пределов 1…124999 Гц при 2 "
                          "включённых каналах")
        << false;
    // Only plan() is called here, so the refusal must not depend on start().
    QTest::newRow("offset of a custom signal")
        << QString()
        << slot2 + QStringLiteral("    m.channel(2).custom('sine', frequency=10.0, amplitude=1.0, "
                                  "offset=11.0)\n"
                                  "    m.plan('cyclic')\n")
        << "InvalidSetupError" << 0
        << QStringLiteral("канал 2: смещение 11000 мВ вне пределов -10000…10000 мВ") << false;
    // There is neither plan() nor start() in this body: ac() itself has to refuse the range.
    QTest::newRow("range the kind lacks")
        << QString()
        << slot2 + QStringLiteral("    m.channel(1).ac(rms=0.5, frequency=1000.0, range='10V')\n")
        << "InvalidSetupError" << 0
        << QStringLiteral("канал 1: диапазон '10V', ожидается одно из: 0.7V, 7V") << false;
    // The one row that opens slot 7, whose module has 4 outputs; failures() looks for that slot in
    // the log as well.
    QTest::newRow("channel the module lacks")
        << QString()
        << QStringLiteral("with tervane.open('VRT-0001', slot=7) as m:\n"
                          "    m.channel(8).dc(0.5)\n"
                          "    m.start('cyclic')\n")
        << "InvalidSetupError" << 0 << QStringLiteral("канал 8 включён, а у модуля 4 выходов")
        << false;
    // The doubled backslashes leave \n for Python to interpret, so the file gets real line breaks.
    // The file object is not kept, so CPython closes and flushes it at once, before load() reads
    // it.
    QTest::newRow("set-up file refused")
        << QString()
        << slot2 + QStringLiteral("    open('bad.tvs', 'w').write('[Setup]\\nFormatVersion=1\\n"
                                  "[Channel1]\\nVoltage=800\\n')\n"
                                  "    m.load('bad.tvs')\n")
        << "InvalidSetupError" << 0 << QStringLiteral("Voltage=800") << false;
    // A period of values is refused as a file is, naming the channel, before any reset.
    const QString period =
        slot2 + QStringLiteral("    import numpy\n    v = numpy.sin(numpy.arange(1000) / 159.0)\n");
    // Values are counted from 1 in the message: index 7 is value 8.
    QTest::newRow("samples: NaN")
        << QString()
        << period +
               QStringLiteral("    v[7] = float('nan')\n    m.channel(1).samples(v, 500000.0)\n")
        << "InvalidSetupError" << 0 << QStringLiteral("канал 1: значение 8: NaN") << false;
    // 2**20 + 1 is the 1048577 that the message reports. Zeros are used so that the voltage check
    // has nothing to object to.
    QTest::newRow("samples: too long")
        << QString()
        << period + QStringLiteral("    m.channel(3).samples(numpy.zeros(2**20 + 1), 500000.0)\n")
        << "InvalidSetupError" << 0 << QStringLiteral("канал 3: значений 1048577") << false;
    // The sine reaches about 1, so the factor 10.5 carries its peaks past 10 V. The expected text
    // stops before the number of the offending value.
    QTest::newRow("samples: beyond 10 V")
        << QString() << period + QStringLiteral("    m.channel(2).samples(v * 10.5, 500000.0)\n")
        << "InvalidSetupError" << 0 << QStringLiteral("канал 2: значение ") << false;
    QTest::newRow("samples: rate too high for the period")
        << QString() << period + QStringLiteral("    m.channel(1).samples(v[:2], 1e6)\n")
        << "InvalidSetupError" << 0 << QStringLiteral("канал 1: период из 2 значений") << false;
    QTest::newRow("samples: no rate")
        << QString() << period + QStringLiteral("    m.channel(1).samples(v, 0.0)\n")
        << "InvalidSetupError" << 0 << QStringLiteral("канал 1: частота отсчётов 0") << false;
    // A nested list becomes an array of shape (1, 2), which is two-dimensional although it holds a
    // single row.
    QTest::newRow("samples: not one row")
        << QString() << period + QStringLiteral("    m.channel(1).samples([[1.0, 2.0]], 100.0)\n")
        << "InvalidSetupError" << 0 << QStringLiteral("канал 1: значения — не одномерный") << false;
    // The first two lines are valid, so the message has to name the third.
    QTest::newRow("waveform: a bad line")
        << QString()
        << slot2 + QStringLiteral("    open('bad.csv', 'w').write('0.5\\n1.0\\nnan\\n')\n"
                                  "    m.channel(4).waveform('bad.csv')\n"
                                  "    m.start('cyclic')\n")
        << "InvalidSetupError" << 0 << QStringLiteral("строка 3") << false;
    // A set-up file refers to a waveform by the path of its file, and an array passed to samples()
    // has none to write down.
    QTest::newRow("save of an array")
        << QString()
        << period + QStringLiteral("    m.channel(1).samples(v, 500000.0)\n"
                                   "    m.save('array.tvs')\n")
        << "InvalidSetupError" << 0 << QStringLiteral("канал 1 играет массив") << false;
    // The outer block still holds slot 2 when the second open is refused. The first module is then
    // closed by its block, so this row does leave a zeroing in the recordings.
    QTest::newRow("busy module") << QString()
                                 << slot2 + QStringLiteral("    tervane.open('VRT-0001', slot=2)\n")
                                 << "BusyError" << int(VRD8_E_BUSY)
                                 << QStringLiteral("Не удалось установить связь с модулем")
                                 << false;
    // No module gets opened in this row or the next, so failures() expects no recordings at all.
    QTest::newRow("missing module")
        << QString() << QStringLiteral("tervane.open('VRT-0001', slot=9)\n") << "NotFoundError"
        << int(VRD8_E_NO_MODULE) << QStringLiteral("Не удалось установить связь с модулем")
        << false;
    QTest::newRow("missing crate")
        << QString() << QStringLiteral("tervane.open('VRT-0009', slot=2)\n") << "NotFoundError"
        << int(VRD8_E_NO_CRATE) << QStringLiteral("Не удалось установить связь с модулем") << false;
    // The configuration is accepted and only the start fails, so played is true: the sine's
    // configuration is recorded before the zeroing.
    QTest::newRow("start fault")
        << QStringLiteral("[crate VRT-0001]\n[slot 2]\nfail-start = VRD8_E_HARDWARE 1\n")
        << slot2 + sine + QStringLiteral("    m.start('stream')\n") << "Error"
        << int(VRD8_E_HARDWARE) << QStringLiteral("Не удалось запустить генерацию данных!") << true;
    // Here the configuration itself is refused, so played is false and the zeroing is the only
    // thing that may be recorded.
    QTest::newRow("configuration fault")
        << QStringLiteral("[crate VRT-0001]\n[slot 2]\nfail-config = VRD8_E_HARDWARE 1\n")
        << slot2 + sine + QStringLiteral("    m.start('cyclic')\n") << "Error"
        << int(VRD8_E_HARDWARE) << QStringLiteral("Не удалось установить настройки ЦАП") << false;
    // stop() raises after the output has run; leaving the with block must bring the output to 0 V
    // all the same.
    QTest::newRow("stop times out")
        << QStringLiteral("[crate VRT-0001]\n[slot 2]\nfail-stop-wait = VRD8_E_TIMEOUT 1\n")
        << slot2 + sine + QStringLiteral("    m.start('stream')\n    m.wait(0.3)\n    m.stop()\n")
        << "TimeoutError" << int(VRD8_E_TIMEOUT)
        << QStringLiteral("Генерация остановлена с ошибкой") << true;
}

void TestPython::failures()
{
    QFETCH(QString, configuration);
    QFETCH(QString, body);
    QFETCH(QString, kind);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, played);
    QVERIFY(startRecordingService(configuration));
    QString indented = body;
    // Moves the whole body under try:. In multiline mode the caret matches at the start and after
    // inner line breaks but not after the one that ends the text, so the except line that follows
    // keeps its place at the margin.
    indented.replace(QRegularExpression(QStringLiteral("^"), QRegularExpression::MultilineOption),
                     QStringLiteral("    "));
    // Only tervane.Error is caught. An exception of another type ends the script with a non-zero
    // exit code, and the next check then shows its traceback.
    const Script script = runScript(
        QStringLiteral("try:\n") + indented +
        QStringLiteral("except tervane.Error as e:\n"
                       "    say(kind=type(e).__name__, code=e.code, text=e.text, message=str(e),\n"
                       "        base=isinstance(e, tervane.Error))\n"));
    QVERIFY2(script.exitCode == 0 && !script.crashed, qPrintable(script.errors));
    QVERIFY2(script.lines.size() == 1, qPrintable(script.output + script.errors));
    const QJsonObject error = script.lines.at(0);
    QCOMPARE(error.value("kind").toString(), kind);
    QVERIFY(error.value("base").toBool());
    QCOMPARE(error.value("code").toInt(), code);
    // Without a library code the text must be empty rather than some default wording.
    QCOMPARE(error.value("text").toString(), code != 0 ? libraryText(code) : QString());
    QVERIFY2(error.value("message").toString().contains(message),
             qPrintable(error.value("message").toString()));
    // A library error must show the number as well as the text, in this exact form, behind the
    // module's own description of what failed.
    if (code != 0)
        QVERIFY2(error.value("message").toString().contains(
                     QStringLiteral("Ошибка %1 (%2)").arg(code).arg(libraryText(code))),
                 qPrintable(error.value("message").toString()));

    // Refused before any call to the module: nothing was configured but the zeroing. After
    // every failure the outputs are at 0 V.
    QVERIFY(service->allRecorded());
    const QString log = service->log();
    const QList<Recording> recordings = readRecordings(records->path());
    // Covers the two slots the rows open. A new row on another slot needs its line here, or it
    // falls to the last branch, which demands that nothing was recorded.
    const bool opened = log.contains(QStringLiteral("slot 2: opened")) ||
                        log.contains(QStringLiteral("slot 7: opened"));
    if (kind == QLatin1String("InvalidSetupError"))
        QVERIFY2(!log.contains(QStringLiteral(": reset")), qPrintable(log));
    // At least the configuration that the module took and the zeroing after it.
    if (played)
        QVERIFY(recordings.size() >= 2);
    if (opened) {
        QVERIFY2(!recordings.isEmpty(), qPrintable(log));
        QVERIFY(allZero(recordings.last()));
        // If the script's settings were not taken, not just the last recording but each of them
        // has to be at zero.
        for (const Recording& recording : recordings)
            if (!played)
                QVERIFY(allZero(recording));
    } else {
        QVERIFY(recordings.isEmpty());
    }
}

void TestPython::connectionLost()
{
    // The service drops the connection while the stream runs: wait raises, the module is
    // closed, and another client may open it at once.
    QVERIFY(startRecordingService(
        QStringLiteral("[crate VRT-0001]\n[slot 2]\ndrop-after-words = 3000000\n")));
    // There is no with block, so m still refers to the lost module when slot 2 is opened again.
    // The second open can succeed only if the loss itself closed the module. The drop has to come
    // within the 30 s of wait(), or the line from the except branch would be missing.
    const Script script = runScript(
        QStringLiteral("m = tervane.open('VRT-0001', slot=2)\n"
                       "m.channel(1).ac(rms=0.5, frequency=1000.0)\n"
                       "m.start('stream')\n"
                       "try:\n"
                       "    m.wait(30.0)\n"
                       "except tervane.ConnectionLostError as e:\n"
                       "    say(code=e.code, text=e.text, message=str(e), running=m.running)\n"
                       "with tervane.open('VRT-0001', slot=2) as again:\n"
                       "    say(serial=again.serial)\n"));
    QVERIFY2(script.exitCode == 0 && !script.crashed, qPrintable(script.errors));
    QVERIFY2(script.lines.size() == 2, qPrintable(script.output + script.errors));
    const QJsonObject error = script.lines.at(0);
    QVERIFY2(error.value("message").toString().contains(QStringLiteral("Потеряна связь с модулем")),
             qPrintable(error.value("message").toString()));
    // The code is not fixed in advance: whichever one the library gave, the text must be the
    // library's own for it, and the next check rules out 0.
    QCOMPARE(error.value("text").toString(), libraryText(error.value("code").toInt()));
    QVERIFY(error.value("code").toInt() != 0);
    QVERIFY(!error.value("running").toBool());
    QVERIFY(!script.lines.at(1).value("serial").toString().isEmpty());
    QVERIFY(service->allRecorded());
    QVERIFY(allZero(readRecordings(records->path()).last()));
}

void TestPython::ctrlC_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("caught"); // the script catches the interrupt and stays open
    // The %1 is the mode, filled in by ctrlC(). The line printed at the end tells the test that
    // start() has returned and the interrupt may be sent.
    const QString start = QStringLiteral("m = tervane.open('VRT-0001', slot=2)\n"
                                         "m.channel(1).ac(rms=0.5, frequency=1000.0)\n"
                                         "m.channel(2).dc(0.25)\n"
                                         "m.start('%1')\n"
                                         "say(started=True)\n");
    // Zeroed by wait itself: the script goes on with the module open.
    const QString caught = QStringLiteral("try:\n"
                                          "    m.wait()\n"
                                          "except KeyboardInterrupt:\n"
                                          "    say(interrupted=True, running=m.running)\n"
                                          "    sys.stdin.read()\n");
    // These rows go on after the interrupt: the script sits in sys.stdin.read() with the module
    // open until the test closes its input.
    QTest::newRow("in wait, streaming") << start + caught << "stream" << true;
    QTest::newRow("in wait, cyclic") << start + caught << "cyclic" << true;
    QTest::newRow("in wait, uncaught") << start + QStringLiteral("m.wait()\n") << "stream" << false;
    QTest::newRow("while the script sleeps and the stream runs")
        << start + QStringLiteral("import time\ntime.sleep(100)\n") << "stream" << false;
    // The loop is pure Python and does not enter the module, so the interrupt arrives outside any
    // call to it, and the with block has to do the closing.
    QTest::newRow("while the script computes and the stream runs, in a block")
        << QStringLiteral("with tervane.open('VRT-0001', slot=2) as m:\n"
                          "    m.channel(1).ac(rms=0.5, frequency=1000.0)\n"
                          "    m.start('%1')\n"
                          "    say(started=True)\n"
                          "    while True:\n"
                          "        sum(range(1000))\n")
        << "stream" << false;
}

void TestPython::ctrlC()
{
    QFETCH(QString, body);
    QFETCH(QString, mode);
    QFETCH(bool, caught);
    QVERIFY(startRecordingService(QString()));
    QObject owner;
    // startScript rather than runScript, because the signal has to be sent while the script runs.
    QProcess* process = startScript(body.arg(mode), {}, &owner);
    // The output is under way (a stream's margin queued, the module running) before Ctrl-C.
    QVERIFY(QTest::qWaitFor([&] { return process->canReadLine(); }, 60000));
    // Takes the started line out of the buffer, so that the next canReadLine() can only mean the
    // line printed after the interrupt.
    process->readLine();
    ::kill(pid_t(process->processId()), SIGINT);
    if (caught) {
        // qWaitFor() runs the event loop, which is what lets QProcess take in new output while the
        // test waits.
        QVERIFY(QTest::qWaitFor([&] { return process->canReadLine(); }, 60000));
        const QJsonObject line = QJsonDocument::fromJson(process->readLine()).object();
        QVERIFY(line.value("interrupted").toBool());
        QVERIFY(!line.value("running").toBool());
        // 0 V while the script still holds the module open.
        QVERIFY(service->allRecorded());
        const QList<Recording> recordings = readRecordings(records->path());
        // Exactly the output and the zeroing that wait() made: the module has not been closed yet.
        QCOMPARE(recordings.size(), 2);
        QVERIFY(allZero(recordings.last()));
        // Without a release in the log, the 0 V above cannot be the work of closing the module.
        QVERIFY(!service->log().contains(QStringLiteral("slot 2: released")));
        // End of file on its input ends the script's sys.stdin.read(), and the script then runs to
        // its end.
        process->closeWriteChannel();
    }
    const Script script = finishScript(process);
    // An uncaught interrupt may end Python by the signal or by a non-zero exit code; either is
    // accepted, but the traceback must name KeyboardInterrupt.
    if (!caught) {
        QVERIFY2(script.errors.contains(QStringLiteral("KeyboardInterrupt")),
                 qPrintable(script.errors));
        QVERIFY(script.crashed || script.exitCode != 0);
    }
    QVERIFY(service->allRecorded());
    const QList<Recording> recordings = readRecordings(records->path());
    // The number is left open because closing may zero the outputs once more after wait() has; the
    // loop below demands that whatever follows the output is zero.
    QVERIFY2(recordings.size() >= 2, qPrintable(service->log()));
    const Recording& played = recordings.first();
    // The script's word is "cyclic", the recording's is "ring".
    QCOMPARE(played.mode,
             mode == QLatin1String("stream") ? QStringLiteral("stream") : QStringLiteral("ring"));
    QVERIFY(!allZero(played));
    if (played.mode == QLatin1String("stream"))
        VERIFY_NO_UNDERRUNS(played.underruns);
    for (int i = 1; i < recordings.size(); ++i)
        QVERIFY(allZero(recordings.at(i)));
    // Closed at the end: the service released the module.
    QVERIFY(service->log().contains(QStringLiteral("slot 2: released")));
}

// start is indented for a block. The rows that must do without a with statement open one with "if
// True:" instead, so the same text fits both.
void TestPython::leavesZero_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("fails");
    const QString start = QStringLiteral("    m.channel(1).ac(rms=0.5, frequency=1000.0)\n"
                                         "    m.start('stream')\n"
                                         "    m.wait(0.5)\n");
    QTest::newRow("an exception inside the block")
        << QStringLiteral("with tervane.open('VRT-0001', slot=2) as m:\n") + start +
               QStringLiteral("    raise RuntimeError('the script failed')\n")
        << true;
    // m is still open when the script reaches its end, so the zeroing is left to the interpreter's
    // exit, which must still give exit code 0.
    QTest::newRow("the script ends without closing")
        << QStringLiteral("if True:\n    m = tervane.open('VRT-0001', slot=2)\n") + start << false;
    // Opening the same slot again within the script shows that collection really closed the
    // module; if it were still held, the open would raise BusyError and the exit code would not be
    // 0.
    QTest::newRow("the module object is collected")
        << QStringLiteral("import gc\nif True:\n    m = tervane.open('VRT-0001', slot=2)\n") +
               start +
               QStringLiteral("    del m\n    gc.collect()\n"
                              "    with tervane.open('VRT-0001', slot=2) as again:\n"
                              "        say(reopened=again.serial)\n")
        << false;
    // sys.exit raises SystemExit, which passes through the with block as another exception does;
    // the script then ends with exit code 3.
    QTest::newRow("sys.exit inside the block")
        << QStringLiteral("with tervane.open('VRT-0001', slot=2) as m:\n") + start +
               QStringLiteral("    sys.exit(3)\n")
        << true;
}

void TestPython::leavesZero()
{
    QFETCH(QString, body);
    QFETCH(bool, fails);
    QVERIFY(startRecordingService(QString()));
    const Script script = runScript(body);
    // A script may fail here, but not by a signal: the module must not bring the interpreter down
    // on its way out.
    QVERIFY2(!script.crashed, qPrintable(script.errors));
    QCOMPARE(script.exitCode != 0, fails);
    QVERIFY(service->allRecorded());
    const QList<Recording> recordings = readRecordings(records->path());
    // The stream and at least one zeroing; the row that opens the module twice may leave more.
    QVERIFY2(recordings.size() >= 2, qPrintable(service->log()));
    QCOMPARE(recordings.first().mode, QStringLiteral("stream"));
    VERIFY_NO_UNDERRUNS(recordings.first().underruns);
    QVERIFY(allZero(recordings.last()));
    QVERIFY(service->log().contains(QStringLiteral("slot 2: released")));
}

void TestPython::exactStream()
{
    // 123.456 + 654.321 Hz share no short common length: a fitted stream moves them by tens of
    // ppm. exact=True plays them as typed, as the set-up's ExactStreaming does in tervane-run.
    QVERIFY(startRecordingService(
        QStringLiteral("[service]\nrecord-seconds = 0.05\nrecord-stream-seconds = 3\n"
                       "[crate VRT-0001]\n[slot 2]\noutputs = 8\n")));
    QTemporaryDir folder;
    const QString setupPath = folder.filePath(QStringLiteral("exact.tvs"));
    const QString samplesPath = folder.filePath(QStringLiteral("samples.f64"));
    // The script runs for 3.5 s, longer than the 3 s the service records of a stream. It also asks
    // for a plan without exact and for an exact cyclic one, both of which must report exact as
    // false. At the end exact_streaming is set to False before load(), so the True it prints can
    // only have come from the file.
    const Script script = runScript(
        QStringLiteral("with tervane.open('VRT-0001', slot=2) as m:\n"
                       "    m.mode = 'stream'\n"
                       "    m.channel(1).ac(rms=5.0, frequency=123.456, range='7V')\n"
                       "    m.channel(2).custom('sine', frequency=654.321, amplitude=9.0)\n"
                       "    plan = m.plan(exact=True)\n"
                       "    plan.samples().astype('<f8').tofile(sys.argv[2])\n"
                       "    say(divider=plan.divider, dac_rate=plan.dac_rate, length=plan.length,\n"
                       "        ring_frames=plan.ring_frames, exact=plan.exact,\n"
                       "        fitted=m.plan().exact, cyclic=m.plan('cyclic', exact=True).exact,\n"
                       "        channels=[c._asdict() for c in plan.channels])\n"
                       "    m.start('stream', exact=True)\n"
                       "    m.wait(3.5)\n"
                       "    m.stop()\n"
                       "    m.exact_streaming = True\n"
                       "    m.save(sys.argv[1])\n"
                       "    m.exact_streaming = False\n"
                       "    m.load(sys.argv[1])\n"
                       "    say(loaded=m.exact_streaming)\n"),
        {setupPath, samplesPath});
    QVERIFY2(script.exitCode == 0 && !script.crashed, qPrintable(script.errors));
    QCOMPARE(script.lines.size(), 2);
    const QJsonObject plan = script.lines.at(0);
    QVERIFY(plan.value("exact").toBool());
    QVERIFY(!plan.value("fitted").toBool());
    QVERIFY(!plan.value("cyclic").toBool()); // nothing in cyclic mode
    QCOMPARE(plan.value("ring_frames").toInt(), 0);
    // The stream's first second: nothing repeats, and no common length is searched for.
    QCOMPARE(plan.value("length").toInt(), int(std::ceil(plan.value("dac_rate").toDouble())));
    // In an exact plan nothing is fitted: the frequency equals the requested one and the deviation
    // is 0. Against 0.0 the fuzzy comparison accepts only 0 itself.
    for (const QJsonValue& channel : plan.value("channels").toArray()) {
        QCOMPARE(channel.toObject().value("frequency").toDouble(),
                 channel.toObject().value("requested").toDouble());
        QCOMPARE(channel.toObject().value("ppm").toDouble(), 0.0);
    }
    QVERIFY(script.lines.at(1).value("loaded").toBool());
    QVERIFY(service->allRecorded());
    const Recording python = readRecordings(records->path()).first();
    QCOMPARE(python.mode, QStringLiteral("stream"));
    VERIFY_NO_UNDERRUNS(python.underruns);
    // The recording must hold its full 3 s, less one sample for rounding, because the meter needs
    // that length to resolve the frequencies as finely as is asked below.
    QVERIFY2(python.tracks.at(0).volts.size() >= int(3 * python.dacFrequency) - 1,
             qPrintable(QString::number(python.tracks.at(0).volts.size())));
    comparePlan(plan, readDoubles(samplesPath), python);
    const QJsonArray measured = meterTracks(python);
    const double typed[] = {123.456, 654.321};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject figures = measured.at(i).toObject();
        // The deviation in parts per million of the typed value. The limit of 0.01 ppm is about
        // 0.0000012 Hz at 123.456 Hz, a hundred times tighter than comparePlan's 1 ppm.
        const double ppm = (figures.value("frequency").toDouble() - typed[i]) / typed[i] * 1e6;
        const QString figure = QStringLiteral("output %1: %2 ppm, resolution %3 ppm")
                                   .arg(i + 1)
                                   .arg(ppm)
                                   .arg(figures.value("resolution_ppm").toDouble());
        qInfo("%s", qPrintable(figure));
        // The resolution is checked first, since an error below 0.01 ppm says something only if
        // the meter can tell finer differences. A missing figure reads as 1.0 and fails.
        QVERIFY2(figures.value("resolution_ppm").toDouble(1.0) < 0.003, qPrintable(figure));
        QVERIFY2(std::fabs(ppm) < 0.01, qPrintable(figure));
    }

    // tervane-run plays the saved set-up (ExactStreaming=true) word for word.
    QProcess run;
    // No option asks for exact streaming here: tervane-run has to take it from the set-up file.
    run.start(QStringLiteral(TERVANE_RUN_EXECUTABLE),
              {setupPath, QStringLiteral("--crate"), QStringLiteral("VRT-0001"),
               QStringLiteral("--slot"), QStringLiteral("2"), QStringLiteral("--seconds"),
               QStringLiteral("3.5")});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(service->allRecorded());
    const QList<Recording> recordings = readRecordings(records->path());
    QCOMPARE(recordings.size(), 4); // Python's, its zeroing, tervane-run's, its zeroing
    VERIFY_NO_UNDERRUNS(recordings.at(2).underruns);
    QString why;
    QVERIFY2(sameOutput(recordings.at(2), python, &why), qPrintable(why));
}

// scale and offset say how a given value must come out in volts, written by hand for each row.
// options is appended to the argument list of samples() and waveform(), hence its leading comma.
void TestPython::samplesPlayAsTheFile_data()
{
    QTest::addColumn<QString>("values"); // numpy, of n (the frames) and r (the rate)
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("setup"); // statements on m
    QTest::addColumn<double>("scale");  // played v * scale + offset
    QTest::addColumn<double>("offset");
    const QString cyclic = QStringLiteral("m.mode = 'cyclic'");
    QTest::newRow("a distorted sine, as it is, cyclic")
        << QStringLiteral("numpy.sin(2 * numpy.pi * numpy.arange(n) / n) * 7.25 + "
                          "numpy.sin(6 * numpy.pi * numpy.arange(n) / n)")
        << QString() << cyclic << 1.0 << 0.0;
    // An amplitude of 2 V for values that peak at 4 gives the scale 0.5; with the offset, -4 is
    // played as -1.5 V and 4 as 2.5 V.
    QTest::newRow("a ramp scaled to 2 V plus 0.5 V, stream")
        << QStringLiteral("numpy.linspace(-4.0, 4.0, n)")
        << QStringLiteral(", amplitude=2.0, offset=0.5") << QStringLiteral("m.mode = 'stream'")
        << 0.5 << 0.5;
    // Two statements joined by a semicolon, because the script has a single line for the setup.
    QTest::newRow("a distorted sine, exact stream")
        << QStringLiteral("numpy.sin(2 * numpy.pi * numpy.arange(n) / n) * 7.25 + "
                          "numpy.sin(6 * numpy.pi * numpy.arange(n) / n)")
        << QString() << QStringLiteral("m.mode = 'stream'; m.exact_streaming = True") << 1.0 << 0.0;
    // A plain list instead of an array, with a period of 8 values that goes right down to the -10
    // V limit.
    QTest::newRow("a list of a few values, cyclic")
        << QStringLiteral("[0.0, 1.0, 2.0, -3.0, 9.999, -10.0, 0.25, 0.125]") << QString() << cyclic
        << 1.0 << 0.0;
}

void TestPython::samplesPlayAsTheFile()
{
    QFETCH(QString, values);
    QFETCH(QString, options);
    QFETCH(QString, setup);
    QFETCH(double, scale);
    QFETCH(double, offset);
    QTemporaryDir folder;
    const QString setupPath = folder.filePath(QStringLiteral("file.tvs"));
    const QString valuesPath = folder.filePath(QStringLiteral("period.csv"));
    RunWindow w;
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QVERIFY(w.crateService().allRecorded());
    const int before = w.recordings().size();
    // One value per sample: the period's frames equal the samples per period at the DAC's rate.
    const double rate = GenerationPlan::dacFrequency(GenerationPlan::fixedDivider, 1);
    // Plays one period twice under one open module: from the array, then from a file through a
    // saved and reloaded set-up. The arg() call with three texts replaces them in one pass, so a
    // percent sign in a row cannot be taken for a marker, and %2 gives both calls the same
    // options. The rate is passed with 17 digits and written back with %r, and savetxt's default
    // format has enough digits too, so no value changes on the way.
    const Script script = runScript(
        QStringLiteral(
            "import numpy\n"
            "n, r = 1000, float(sys.argv[1])\n"
            "values = %1\n"
            "with tervane.open('VRT-0001', slot=5) as m:\n"
            "    %3\n"
            "    m.channel(1).samples(values, r%2)\n"
            "    settings = m.channel(1).settings()\n"
            "    plan = m.plan()\n"
            "    m.start()\n"
            "    m.wait(0.5)\n"
            "    m.stop()\n"
            "    numpy.savetxt(sys.argv[2], numpy.asarray(values, dtype=float),\n"
            "                  header='rate=%r' % r)\n"
            "    m.channel(1).waveform(sys.argv[2]%2)\n"
            "    m.save(sys.argv[3])\n"
            "    m.load(sys.argv[3])\n" // the set-up file names the period's file: it plays
            "    m.start()\n"
            "    m.wait(0.5)\n"
            "    m.stop()\n"
            "    say(shape=plan.channels[0].shape, frames=settings['waveform']['frames'],\n"
            "        exact=plan.exact, path=m.channel(1).settings()['waveform']['path'],\n"
            "        values=list(numpy.asarray(values, dtype=float)))\n")
            .arg(values, options, setup),
        {QString::number(rate, 'g', 17), valuesPath, setupPath});
    QVERIFY2(script.exitCode == 0 && !script.crashed, qPrintable(script.errors));
    QCOMPARE(script.lines.size(), 1);
    const QJsonObject said = script.lines.at(0);
    // An array is reported with the same shape as a waveform read from a file.
    QCOMPARE(said.value("shape").toString(), QStringLiteral("file"));
    QCOMPARE(said.value("path").toString(), valuesPath);
    const QJsonArray period = said.value("values").toArray();
    QCOMPARE(said.value("frames").toInt(), period.size());
    QVERIFY(w.crateService().allRecorded());
    const QList<Recording> recordings = w.recordings();
    // Only closing the module adds a zeroing: the stop between the two runs leaves no recording of
    // its own.
    QCOMPARE(recordings.size(), before + 3); // the array's, the set-up file's, the zeroing
    const Recording python = recordings.at(before);
    QCOMPARE(python.mode, setup.contains(QLatin1String("cyclic")) ? QStringLiteral("ring")
                                                                  : QStringLiteral("stream"));
    // The exact flag was not passed to plan() but set on the module, so the plan has to pick it up
    // from there.
    QCOMPARE(said.value("exact").toBool(), setup.contains(QLatin1String("exact")));
    if (python.mode == QLatin1String("stream"))
        VERIFY_NO_UNDERRUNS(python.underruns);
    QCOMPARE(python.tracks.size(), 1);
    const QVector<float>& played = python.tracks.at(0).volts;
    // At least one whole period, so that each value given was compared at least once.
    QVERIFY(played.size() >= period.size());
    constexpr double codeStep = 20.0 / 65536;
    for (int x = 0; x < played.size(); ++x) {
        // The period repeats from its first value: sample 1005 of a period of 1000 must be value
        // 5. This holds because one value is played per sample, without interpolation.
        const double wanted =
            qBound(-10.0, period.at(x % period.size()).toDouble() * scale + offset, 10.0);
        if (qAbs(wanted - double(played.at(x))) > codeStep)
            QFAIL(qPrintable(QStringLiteral("sample %1: %2 V in the period, %3 V played")
                                 .arg(x)
                                 .arg(wanted, 0, 'f', 6)
                                 .arg(played.at(x), 0, 'f', 6)));
    }

    // The set-up file loaded in Python and the window play the same values from the file the
    // set-up names.
    QString why;
    QVERIFY2(sameOutput(recordings.at(before + 1), python, &why), qPrintable(why));
    if (python.mode == QLatin1String("stream"))
        VERIFY_NO_UNDERRUNS(recordings.at(before + 1).underruns);
    QVERIFY(w.menu()->open(setupPath));
    QVERIFY(w.moduleCameRound());
    QVERIFY(w.startGenerating());
    const Recording window = w.stopAndRecord();
    if (window.mode == QLatin1String("stream"))
        VERIFY_NO_UNDERRUNS(window.underruns);
    QVERIFY2(sameOutput(window, python, &why), qPrintable(why));
}

void TestPython::waitLetsOtherThreadsRun()
{
    // A thread of the script counts while the main thread waits for the output, as much as
    // while it sleeps; and it can stop the output from there.
    QVERIFY(startRecordingService(QString()));
    // counted() runs a busy thread while the main thread is inside the given call. time.sleep()
    // releases the interpreter lock, so its count is the yardstick for m.wait(). After that a
    // timer calls m.stop() 0.2 s into a third wait, from a thread other than the waiting one.
    const Script script =
        runScript(QStringLiteral("import threading, time\n"
                                 "def counted(waiting):\n"
                                 "    done, count = threading.Event(), [0]\n"
                                 "    def count_up():\n"
                                 "        while not done.is_set():\n"
                                 "            count[0] += 1\n"
                                 "    thread = threading.Thread(target=count_up)\n"
                                 "    thread.start()\n"
                                 "    waiting()\n"
                                 "    done.set()\n"
                                 "    thread.join()\n"
                                 "    return count[0]\n"
                                 "with tervane.open('VRT-0001', slot=2) as m:\n"
                                 "    m.channel(1).ac(rms=0.5, frequency=1000.0)\n"
                                 "    m.start('stream')\n"
                                 "    asleep = counted(lambda: time.sleep(1.0))\n"
                                 "    waiting = counted(lambda: m.wait(1.0))\n"
                                 "    stopper = threading.Timer(0.2, m.stop)\n"
                                 "    stopper.start()\n"
                                 "    m.wait(1.0)\n"
                                 "    stopper.join()\n"
                                 "    say(asleep=asleep, waiting=waiting, running=m.running)\n"));
    QVERIFY2(script.exitCode == 0 && !script.crashed, qPrintable(script.errors));
    QCOMPARE(script.lines.size(), 1);
    const QJsonObject counts = script.lines.at(0);
    const double asleep = counts.value("asleep").toDouble();
    const double waiting = counts.value("waiting").toDouble();
    // If wait() held the interpreter lock, the counting thread would hardly advance. A quarter of
    // the sleeping count leaves room for a busy machine and still tells the two apart.
    QVERIFY2(waiting > asleep / 4,
             qPrintable(QStringLiteral("%1 counts asleep, %2 waiting").arg(asleep).arg(waiting)));
    QVERIFY(!counts.value("running").toBool());
    QVERIFY(service->allRecorded());
    const QList<Recording> recordings = readRecordings(records->path());
    // Just the stream and one zeroing: the waits all belong to one start, and stopping from the
    // timer's thread set off no second output.
    QCOMPARE(recordings.size(), 2);
    VERIFY_NO_UNDERRUNS(recordings.first().underruns);
    QVERIFY(allZero(recordings.last()));
}

void TestPython::crateList()
{
    QVERIFY(startRecordingService(QString()));
    const Script script = runScript(QStringLiteral("say(crates=[[c.serial, [[s.slot, s.name] for s "
                                                   "in c.modules]] for c in tervane.crates()])\n"));
    QVERIFY2(script.exitCode == 0, qPrintable(script.errors));
    QCOMPARE(script.lines.size(), 1);
    // Compact JSON is compared byte for byte, which fixes the order of crates and slots along with
    // their names.
    const QByteArray listed =
        QJsonDocument(script.lines.at(0).value("crates").toArray()).toJson(QJsonDocument::Compact);
    QCOMPARE(listed, QByteArray(R"([["VRT-0001",[[1,"0x1111"],[2,"VRD8"],[5,"VRD8"],[7,"VRD8"]]],)"
                                R"(["VRT-0002",[[3,"0x3333"]]]])"));
    // Listing opens no module: nothing was configured.
    QVERIFY(!service->log().contains(QStringLiteral("opened")));
}

void TestPython::docsExamples()
{
    QFile page(QStringLiteral(TERVANE_SOURCE_DIR "/docs/scripting.md"));
    QVERIFY(page.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(page.readAll());
    // The match is lazy and the dot takes in line breaks, so a block runs over several lines and
    // ends at its own closing fence rather than at the last one on the page.
    static const QRegularExpression block(QStringLiteral("```python\n(.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    QVERIFY(startRecordingService(QString()));
    int examples = 0;
    // The count grows with each block that was run to the end of the loop's body.
    for (auto match = block.globalMatch(text); match.hasNext(); ++examples) {
        const QString example = match.next().captured(1);
        QTemporaryDir folder;
        // Started without the prelude and without startScript: an example has to bring its own
        // imports, as a reader would run it.
        QProcess python;
        python.setProcessEnvironment(scriptEnvironment());
        // A fresh folder for each example, so the files one writes are not there for the next and
        // are deleted afterwards.
        python.setWorkingDirectory(folder.path());
        python.start(QStringLiteral(TERVANE_PYTHON_EXECUTABLE), {QStringLiteral("-c"), example});
        QVERIFY(python.waitForFinished(120000));
        QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0,
                 qPrintable(example + python.readAllStandardError()));
        QVERIFY(service->allRecorded());
        // The service is started once for the whole page, so the list grows from example to
        // example; its last entry belongs to the latest one that played something.
        const QList<Recording> recordings = readRecordings(records->path());
        for (const Recording& recording : recordings)
            if (recording.mode == QLatin1String("stream"))
                VERIFY_NO_UNDERRUNS(recording.underruns);
        if (!recordings.isEmpty())
            QVERIFY2(allZero(recordings.last()), qPrintable(example));
    }
    // Without this, a page whose code fences no longer fit the expression would pass with nothing
    // run.
    QVERIFY(examples >= 3);
}

// The class with Q_OBJECT is declared in this .cpp, so the code moc generates for it has to be
// included here, after the declaration.
QTEST_MAIN(TestPython)
#include "tst_python.moc"
