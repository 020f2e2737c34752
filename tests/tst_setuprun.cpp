// tervane-run, the set-up played from the command line through the headless core, against the
// simulated service and judged by its recordings: the same words as the window for the same
// set-up, the report's figures equal to the recording's summary, every way out documented by its
// exit code and ending with 0 V, and a stop signal ending the run as time does.
#include "app/mainwindow.h"
#include "app/setupmenu.h"
#include "core/setupfile.h"
#include "core/vrd8sequence.h"
#include "engine/engine.h"
#include "support/programwindow.h"
#include "support/realtime.h"
#include "support/recording.h"
#include "support/servicetestcase.h"
#include "support/unusedport.h"
#include "vrd8api.h"

#include <QDateTime>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fields not set here keep the defaults of SetupChannel. A plain sine takes its level from voltage
// and its frequency from frequency; custom() below fills other fields for the same purposes.
SetupChannel ac(OutputRange range, int millivolts, double hertz)
{
    SetupChannel channel;
    channel.enabled = true;
    channel.type = VoltageType::AC;
    channel.range = range;
    channel.voltage = millivolts;
    channel.frequency = hertz;
    return channel;
}

// No frequency is given, since a level has none; the report calls such a channel's shape "Line".
SetupChannel dc(OutputRange range, int millivolts)
{
    SetupChannel channel;
    channel.enabled = true;
    channel.type = VoltageType::DC;
    channel.range = range;
    channel.voltage = millivolts;
    return channel;
}

// Custom shapes read amplitude, customFrequency and offset instead of voltage and frequency, so
// filling the wrong pair would leave the defaults playing. The range is fixed at 1:1, which makes
// 10 V the limit that clipping is judged against.
SetupChannel custom(int32_t shape, int amplitude, double hertz, int offset)
{
    SetupChannel channel;
    channel.enabled = true;
    channel.type = VoltageType::Custom;
    channel.range = OutputRange::OneToOne;
    channel.shape = shape;
    channel.amplitude = amplitude;
    channel.customFrequency = hertz;
    channel.offset = offset;
    return channel;
}

// The names follow the output limit, not the ratio: 1:10 is the low range, held at 1 V, and 1:1
// the high one, held at 10 V (see the limit in compareWithRecording).
constexpr OutputRange low = OutputRange::OneToTen;
constexpr OutputRange high = OutputRange::OneToOne;

// The window and the service it records into.
class RunWindow : public ProgramWindow
{
public:
    // The true has the base open the window during construction; ReportingWindow leaves it out so
    // that it can write a setting first.
    RunWindow() : ProgramWindow(true) {}
};

// The window with the report switched on in its settings file.
class ReportingWindow : public ProgramWindow
{
public:
    // Runs in three steps: the base is built without an argument, the report path goes into the
    // settings, then open() brings up the window. If the base has already failed, the rest is
    // skipped and the test sees the reason through ready() and failure().
    explicit ReportingWindow(const QString& reportPath)
    {
        if (!failureText.isEmpty())
            return;
        {
            // The inner block destroys QSettings before open(), so the value is flushed to the
            // file by the time the window reads it. The file name is relative and lands in the
            // current directory.
            QSettings settings(QStringLiteral("tervane.ini"), QSettings::IniFormat);
            settings.setValue(QStringLiteral("VRD8/ReportFile"), reportPath);
        }
        open(true);
    }
    SetupMenu* menu() const { return rig.window->setupMenu(); }
};

// What one run of the tool left behind: its exit code, its standard error and its parsed report.
struct Run
{
    // -1 stays when the process did not finish within the wait, and finishRun stores -2 for a
    // crash. Neither can be mistaken for a code the tool returns itself, so a check against 0 to 5
    // fails in both cases.
    int exitCode = -1;
    QString errors;
    QList<QJsonObject> report;
};

// Reads the whole file anew at each call, so it can be polled with QTRY_COMPARE while the tool is
// still writing. A file that does not exist yet counts as zero lines, and the empty piece after
// the last newline is dropped: "a\nb\n" splits into three pieces and yields two lines.
QList<QJsonObject> reportLines(const QString& path)
{
    QList<QJsonObject> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// Returns without waiting, for tests that must act while the tool plays. The parent owns the
// process; pass the result to finishRun to collect the outcome.
QProcess* startRun(const QStringList& arguments, QObject* parent)
{
    auto* process = new QProcess(parent);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // The macro has to expand to a string literal, because QStringLiteral builds its data at
    // compile time.
    process->start(QStringLiteral(TERVANE_RUN_EXECUTABLE), arguments);
    return process;
}

// Call it while the process is still running as far as QProcess knows: waitForFinished also
// returns false for one already finished, and the result would then read as -1. The report is read
// after the exit, so it holds the lines written on the way out.
Run finishRun(QProcess* process, const QString& reportPath)
{
    Run run;
    if (!process->waitForFinished(60000))
        return run;
    run.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
    run.errors = QString::fromUtf8(process->readAllStandardError());
    run.report = reportLines(reportPath);
    return run;
}

// Blocks until the tool ends. The report path is used just for reading the lines back; the caller
// must also put it after --report in the arguments. If the wait runs out, the local QProcess kills
// the tool when it is destroyed.
Run runTool(const QStringList& arguments, const QString& reportPath = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(TERVANE_RUN_EXECUTABLE), arguments);
    process.waitForStarted();
    return finishRun(&process, reportPath);
}

// The distance is absolute, so it does not matter which of the two clocks readings came first.
qint64 msBetween(const QString& isoTime, const QDateTime& other)
{
    return qAbs(QDateTime::fromString(isoTime, Qt::ISODateWithMs).msecsTo(other));
}

// The report line against the recording it describes: the module's figures, the channel table,
// the fitted frequencies against the meter's (a level has none), the times within 50 ms.
void compareWithRecording(const QJsonObject& start, const QJsonObject& stop,
                          const Recording& recorded)
{
    // The report says "cyclic" where the recording says "ring", so two yes/no answers are compared
    // instead of the words. A failed check in this function returns from it alone: the calling
    // test is marked failed but carries on with its next line.
    QCOMPARE(start.value("mode").toString() == QLatin1String("cyclic"),
             recorded.mode == QLatin1String("ring"));
    QCOMPARE(start.value("divider").toInt(), recorded.divider);
    QCOMPARE(start.value("dacRateHz").toDouble(), recorded.dacFrequency);
    const QJsonArray channels = start.value("channels").toArray();
    // Must hold before the loop, which pairs the i-th channel of the report with the i-th track of
    // the recording and would run past the shorter list otherwise. It also fixes the order of
    // channels in the report.
    QCOMPARE(channels.size(), recorded.tracks.size());
    for (int i = 0; i < channels.size(); ++i) {
        const QJsonObject channel = channels.at(i).toObject();
        const RecordedTrack& track = recorded.tracks.at(i);
        QCOMPARE(channel.value("output").toInt(), track.output);
        // This divider is the output's own range flag, true for the low range; recorded.divider
        // above is a number belonging to the whole module.
        QCOMPARE(channel.value("range").toString() == QLatin1String("Low"), track.divider);
        // A clipping output is held at its range's limit.
        const double limit = track.divider ? 1.0 : 10.0;
        // The margin of 0.1 mV absorbs rounding. On the low range a peak of 0.99995 V counts as
        // clipped, being above 0.9999 V, while 0.9998 V does not; on the high range the line is at
        // 9.9999 V.
        QCOMPARE(channel.value("clips").toBool(),
                 track.max >= limit - 1e-4 || track.min <= -limit + 1e-4);
        // The tolerance is relative, one part in a million: 1000 Hz may differ by 0.001 Hz, 7 Hz
        // by 0.000007 Hz.
        if (channel.value("shape").toString() != QLatin1String("Line")) {
            const double fitted = channel.value("fittedHz").toDouble();
            QVERIFY2(qAbs(fitted - track.frequency) <= fitted * 1e-6,
                     qPrintable(QStringLiteral("%1 Hz reported, %2 Hz measured")
                                    .arg(fitted, 0, 'f', 6)
                                    .arg(track.frequency, 0, 'f', 6)));
        }
    }
    // msecsTo gives 0 when a time is invalid, so an unset recording time would pass the 50 ms
    // checks below unless it is refused here.
    QVERIFY(recorded.started.isValid() && recorded.stopped.isValid());
    QVERIFY2(msBetween(start.value("time").toString(), recorded.started) <= 50,
             qPrintable(start.value("time").toString()));
    QVERIFY2(msBetween(stop.value("time").toString(), recorded.stopped) <= 50,
             qPrintable(stop.value("time").toString()));
}

} // namespace

// Lets a Setup travel through QVariant, which addColumn and QFETCH need. It must stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

class TestSetupRun : public ServiceTestCase
{
    Q_OBJECT

private slots:
    // Qt Test calls these slots by itself. One whose name ends in _data fills a table, and the
    // slot of the same name without the ending then runs once per row.
    void playsTheWindowsWords_data();
    void playsTheWindowsWords();
    void windowReportsWhenAsked();
    void failures_data();
    void failures();
    void busyModule();
    void serviceKilledWhileStreaming();
    void hungServiceEndReportsTheFailedStep();
    void reportIntoAFifo();
    void setupFromAFifo();
    void serviceUnreachable();
    void reportThatCannotBeWritten();
    void stopSignal_data();
    void stopSignal();
    void progressOnATerminal();
    void helpAndVersion();
};

// Rows are chosen to differ in mode, range, shape and the way frequencies are fitted. channels is
// indexed from 0, so channels[3] is output 4.
void TestSetupRun::playsTheWindowsWords_data()
{
    QTest::addColumn<Setup>("setup");
    Setup levels;
    levels.name = QStringLiteral("синус и уровень");
    // No mode is set here: the default is cyclic, as windowReportsWhenAsked confirms from the
    // report of a set-up that leaves it alone.
    levels.channels[0] = ac(high, 1000, 1000.0);
    levels.channels[1] = dc(high, -2500);
    QTest::newRow("sine and level, cyclic") << levels;

    Setup three;
    three.name = QStringLiteral("три канала");
    three.mode = GenerationMode::Streaming;
    three.channels[0] = ac(low, 500, 123.456);
    three.channels[1] = ac(high, 3000, 7.0);
    // Output 3 is left out on purpose of the gap: the channel table has to carry output numbers,
    // not positions, or this level would be reported as output 3.
    three.channels[3] = dc(low, 300);
    QTest::newRow("three channels, stream") << three;

    Setup triangle;
    triangle.name = QStringLiteral("треугольник");
    triangle.mode = GenerationMode::Streaming;
    triangle.dividerAdjustment = true;
    // A fresh Setup already has its first channel enabled, which is why Setup() alone can be
    // played elsewhere in these tests. It is switched off here to leave the triangle playing by
    // itself.
    triangle.channels[0].enabled = false;
    triangle.channels[2] = custom(Triangle, 2000, 123.456, 1000);
    QTest::newRow("custom triangle, divider computed, stream") << triangle;

    // Fitted, these two play -29 and -5 ppm off; the option plays them as typed.
    Setup exact;
    exact.name = QStringLiteral("точная частота");
    exact.mode = GenerationMode::Streaming;
    exact.exactStreaming = true;
    exact.channels[0] = ac(high, 5000, 123.456);
    exact.channels[1] = custom(Pulse, 3000, 654.321, -1000);
    QTest::newRow("exact frequencies, stream") << exact;

    Setup five;
    five.name = QStringLiteral("пять");
    five.accuracyFreq = 1;
    five.channels[0] = ac(high, 7000, 1500.5);
    five.channels[1] = dc(high, 9000);
    // Outputs 1, 2, 3, 5 and 8 play, so both the gaps and the order of the channels matter. Two
    // custom shapes with offsets are mixed with plain sines and a level, and the last sine is on
    // the low range.
    five.channels[2] = custom(Saw, 500, 2000.0, -200);
    five.channels[4] = custom(Pulse, 9000, 333.3, 5000);
    five.channels[7] = ac(low, 700, 31249.0);
    QTest::newRow("five channels with clipping, cyclic") << five;
}

// Plays one set-up file twice, first by the window and then by the tool, and compares the two
// recordings. Both go through the same service, and the window stays open on its slot while the
// tool works on another.
void TestSetupRun::playsTheWindowsWords()
{
    QFETCH(Setup, setup);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("set.tvs"));
    QVERIFY(SetupFile::write(setup, path, nullptr));

    RunWindow w;
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QVERIFY(w.menu()->open(path));
    QVERIFY(w.moduleCameRound());
    // The generation list follows the form's order of channel groups; the core knows it.
    QVector<int> order;
    // The pattern admits the eight channel groups and no other group box. It ends in a single
    // digit, so the last character is the channel number: groupBoxCh4 gives 4.
    for (QGroupBox* group : w.rig.moduleControls()->findChildren<QGroupBox*>(
             QRegularExpression(QStringLiteral("^groupBoxCh[1-8]$"))))
        order << group->objectName().right(1).toInt();
    QCOMPARE(order, QVector<int>(Vrd8Sequence::formOrder.cbegin(), Vrd8Sequence::formOrder.cend()));
    QVERIFY(w.startGenerating());
    // The window is stopped before its recordings are counted below, so whatever it left belongs
    // to the old part of the list and what comes later is the tool's.
    const Recording window = w.stopAndRecord();
    QVERIFY(!window.tracks.isEmpty());

    // The window keeps slot 2; the run plays on slot 5, another eight-output VRD8.
    const int before = w.recordings().size();
    const QString reportPath = folder.filePath(QStringLiteral("report.jsonl"));
    const Run run =
        runTool({path, QStringLiteral("--crate"), QStringLiteral("VRT-0001"),
                 QStringLiteral("--slot"), QStringLiteral("5"), QStringLiteral("--seconds"),
                 QStringLiteral("1"), QStringLiteral("--report"), reportPath},
                reportPath);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors)); // quiet when not on a terminal
    // Comes before the list is read, because the count and the indexes below rely on the tool's
    // recordings being complete.
    QVERIFY(w.crateService().allRecorded());
    const QList<Recording> recordings = w.recordings();
    QCOMPARE(recordings.size(), before + 2); // the run, then its zeroing
    // Indexes start at the old count: had the window left 2 recordings, the tool's output would be
    // number 2 and its closing 0 V number 3.
    const Recording& played = recordings.at(before);
    QString why;
    QVERIFY2(sameOutput(window, played, &why), qPrintable(why));
    // Underruns are checked for streams alone; cyclic rows skip this. Both sides are checked,
    // since a gap in the window's own stream would spoil the reference.
    if (played.mode == QLatin1String("stream")) {
        VERIFY_NO_UNDERRUNS(window.underruns);
        VERIFY_NO_UNDERRUNS(played.underruns);
    }
    QVERIFY(allZero(recordings.at(before + 1)));

    // Exactly two lines: a failure or a restart in between would add a third and shift the stop
    // line.
    QCOMPARE(run.report.size(), 2);
    QCOMPARE(run.report.at(0).value("event").toString(), QStringLiteral("start"));
    QCOMPARE(run.report.at(1).value("event").toString(), QStringLiteral("stop"));
    compareWithRecording(run.report.at(0), run.report.at(1), played);
    // The run takes the option from the set-up: what plays is what was asked.
    if (setup.exactStreaming)
        for (const QJsonValue& value : run.report.at(0).value("channels").toArray()) {
            const QJsonObject channel = value.toObject();
            // Compared as doubles, nearly to the last digit, so a fitted value cannot pass:
            // 123.456 Hz played 29 ppm low would be about 123.4524 Hz. Levels are passed over,
            // having no frequency.
            if (channel.value("shape").toString() != QLatin1String("Line"))
                QCOMPARE(channel.value("fittedHz").toDouble(),
                         channel.value("requestedHz").toDouble());
        }
    QCOMPARE(run.report.at(0).value("setup").toString(), setup.name);
    // The serial shows which module was played: the one named by --slot 5, not the one the window
    // holds.
    QCOMPARE(run.report.at(0).value("moduleSerial").toString(), QStringLiteral("D8A10547"));
    // "time" is the reason given when --seconds ran out; a stop by signal says "signal" instead.
    QCOMPARE(run.report.at(1).value("message").toString(), QStringLiteral("time"));
}

// The window writes the same kind of report as the tool once its settings name a file. The test
// follows one session through start, change of mode and stop, and expects one line for each.
void TestSetupRun::windowReportsWhenAsked()
{
    QTemporaryDir folder;
    const QString reportPath = folder.filePath(QStringLiteral("window.jsonl"));
    Setup setup;
    setup.name = QStringLiteral("окно");
    setup.channels[0] = ac(high, 1000, 1000.0);
    setup.channels[1] = dc(low, 500);
    const QString path = folder.filePath(QStringLiteral("set.tvs"));
    QVERIFY(SetupFile::write(setup, path, nullptr));
    ReportingWindow w(reportPath);
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QVERIFY(w.menu()->open(path));
    QVERIFY(w.startGenerating());
    // Waits for the first line before the mode is changed, so that the start and the restart are
    // seen separately.
    QTRY_COMPARE(reportLines(reportPath).size(), 1);
    // A change of mode restarts: one line, not a stop and a start.
    w.select(w.mode(), QStringLiteral("Потоковый"));
    // Both conditions are needed: the second start must have happened and output must be running
    // again, or the stop below could fall into the middle of the restart.
    QTRY_VERIFY_WITH_TIMEOUT(w.starts() == 2 && w.generating(), 20000);
    QTRY_COMPARE(reportLines(reportPath).size(), 2);
    // Stopping adds the third line, so the report is read again only after this.
    const Recording streamed = w.stopAndRecord();
    const QList<QJsonObject> lines = reportLines(reportPath);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0).value("event").toString(), QStringLiteral("start"));
    QCOMPARE(lines.at(0).value("mode").toString(), QStringLiteral("cyclic"));
    QCOMPARE(lines.at(1).value("event").toString(), QStringLiteral("restart"));
    QCOMPARE(lines.at(2).value("event").toString(), QStringLiteral("stop"));
    QCOMPARE(lines.at(1).value("mode").toString(), QStringLiteral("stream"));
    QCOMPARE(lines.at(1).value("slot").toInt(), 2);
    // The restart line stands in for a start line: it carries the same fields and the time at
    // which the new output began, which is why it can be held against the second recording.
    compareWithRecording(lines.at(1), lines.at(2), streamed);
    VERIFY_NO_UNDERRUNS(streamed.underruns);
}

// One row for each way the tool can refuse or fail before output runs. The faults of a working
// session, a lost or hung service, have tests of their own below.
void TestSetupRun::failures_data()
{
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<QString>("setupText"); // empty: a valid sine on output 1
    QTest::addColumn<QStringList>("arguments");
    // Codes as these tests fix them: 0 ended by time or signal, 1 the set-up is refused, 2 a wrong
    // call or a report that cannot be opened, 3 no connection or a busy module, 4 the connection
    // was lost during the run, 5 the module answered with a fault.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("zeroed"); // the module was opened: a 0 V recording closes it

    const QStringList slot2 = {QStringLiteral("--crate"), QStringLiteral("VRT-0001"),
                               QStringLiteral("--slot"), QStringLiteral("2")};
    // Refused while the file is read, so the module is not touched. The message must quote the
    // offending entry.
    QTest::newRow("invalid set-up")
        << QString() << QStringLiteral("[Setup]\nFormatVersion=1\n[Channel1]\nVoltage=800\n")
        << slot2 << 1 << QStringLiteral("Voltage=800") << false;
    // The file itself is valid; that output 8 is missing shows only once the module in slot 7 has
    // been opened and found to have 4 outputs. Hence the code of a set-up error together with a
    // module left at 0 V.
    QTest::newRow("channel the module lacks")
        << QString() << QStringLiteral("[Setup]\nFormatVersion=1\n[Channel8]\nEnabled=true\n")
        << QStringList{QStringLiteral("--crate"), QStringLiteral("VRT-0001"),
                       QStringLiteral("--slot"), QStringLiteral("7")}
        << 1 << QStringLiteral("у модуля 4 выходов") << true;
    // Known from the file alone, so unlike the row above it ends before a module is opened.
    QTest::newRow("no channel enabled")
        << QString() << QStringLiteral("[Setup]\nFormatVersion=1\n[Channel1]\nEnabled=false\n")
        << slot2 << 1 << QStringLiteral("не включён ни один канал") << false;
    QTest::newRow("missing module")
        << QString() << QString()
        << QStringList{QStringLiteral("--crate"), QStringLiteral("VRT-0001"),
                       QStringLiteral("--slot"), QStringLiteral("9")}
        << 3 << QStringLiteral("Не удалось установить связь с модулем") << false;
    QTest::newRow("missing crate")
        << QString() << QString()
        << QStringList{QStringLiteral("--crate"), QStringLiteral("VRT-0009"),
                       QStringLiteral("--slot"), QStringLiteral("2")}
        << 3 << QStringLiteral("Не удалось установить связь с модулем") << false;
    // The module answered and refused: no connection was lost.
    QTest::newRow("open fault") << QStringLiteral(
                                       "[crate VRT-0001]\n[slot 2]\nfail-open = VRD8_E_HARDWARE\n")
                                << QString() << slot2 << 5
                                << QStringLiteral("Не удалось установить связь с модулем") << false;
    // The module is already open when the start or, in the next row, the configuration fails, so
    // the tool still has to leave 0 V behind.
    QTest::newRow("start fault")
        << QStringLiteral("[crate VRT-0001]\n[slot 2]\nfail-start = VRD8_E_HARDWARE 1\n")
        << QString() << slot2 << 5 << QStringLiteral("Не удалось запустить генерацию") << true;
    QTest::newRow("configuration fault")
        << QStringLiteral("[crate VRT-0001]\n[slot 2]\nfail-config = VRD8_E_HARDWARE 1\n")
        << QString() << slot2 << 5 << QStringLiteral("Не удалось установить настройки ЦАП") << true;
    // "ring" is the word of the service's log and recordings, not one the option accepts; the
    // message must name the option.
    QTest::newRow("mode unknown") << QString() << QString()
                                  << QStringList{QStringLiteral("--mode"), QStringLiteral("ring")}
                                  << 2 << QStringLiteral("--mode") << false;
    // A slot number means nothing without its crate, so the call is refused instead of guessing
    // one.
    QTest::newRow("slot without crate")
        << QString() << QString() << QStringList{QStringLiteral("--slot"), QStringLiteral("2")} << 2
        << QStringLiteral("--crate") << false;
    // A crate has 16 slots: a slot beyond them is a wrong call, not a lost connection.
    QTest::newRow("slot beyond the crate")
        << QString() << QString()
        << QStringList{QStringLiteral("--crate"), QStringLiteral("VRT-0001"),
                       QStringLiteral("--slot"), QStringLiteral("17")}
        << 2 << QStringLiteral("--slot") << false;
    QTest::newRow("option unknown")
        << QString() << QString() << QStringList{QStringLiteral("--loud")} << 2
        << QStringLiteral("loud") << false;
}

// Runs the tool once against a service set up with the row's faults, then checks the code, the
// message and what the module was left with.
void TestSetupRun::failures()
{
    QFETCH(QString, configuration);
    QFETCH(QString, setupText);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(bool, zeroed);
    // Started anew for each row, so the faults and recordings of one row do not reach the next.
    QVERIFY(startRecordingService(configuration));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("set.tvs"));
    {
        // The text is written raw, since some rows hold set-ups that are invalid on purpose. The
        // block closes the file before the tool reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(setupText.isEmpty() ? QByteArray("[Setup]\nFormatVersion=1\n[Channel1]\n"
                                                    "Enabled=true\nVoltage=500\nFrequency=50\n")
                                       : setupText.toUtf8());
    }
    const QString reportPath = folder.filePath(QStringLiteral("report.jsonl"));
    // --report is added to all rows, the wrong calls included, so the report can be examined
    // wherever the module was opened.
    const Run run =
        runTool(QStringList{path} + arguments + QStringList{QStringLiteral("--report"), reportPath},
                reportPath);
    QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + run.errors));
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    QVERIFY(service->allRecorded());
    const QList<Recording> recordings = readRecordings(records->path());
    // For an opened module the last recording must be 0 V and the log must show that the client
    // released it, not merely that it went away. The single report line also proves that no start
    // was claimed.
    if (zeroed) {
        QVERIFY(!recordings.isEmpty());
        QVERIFY(allZero(recordings.last()));
        QVERIFY(service->log().contains(QStringLiteral("released by client")));
        QCOMPARE(run.report.size(), 1);
        QCOMPARE(run.report.at(0).value("event").toString(), QStringLiteral("failure"));
    } else {
        // No recording at all means that nothing was played, not even zeros.
        QVERIFY(recordings.isEmpty());
    }
}

// The test process itself holds slot 2 through the driver's API while the tool asks for the same
// slot.
void TestSetupRun::busyModule()
{
    QVERIFY(startRecordingService(QString()));
    TVRD8 holder;
    VRD8_Init(&holder);
    QCOMPARE(VRD8_Open(&holder, 0x7F000001, 11111, "VRT-0001", 2), 0);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("set.tvs"));
    QVERIFY(SetupFile::write(Setup(), path, nullptr));
    const Run run = runTool({path, QStringLiteral("--crate"), QStringLiteral("VRT-0001"),
                             QStringLiteral("--slot"), QStringLiteral("2")});
    // Closed before the checks, because a failing check returns at once and would leave the module
    // held.
    VRD8_Close(&holder);
    QCOMPARE(run.exitCode, 3);
    // A busy module shares exit code 3 with a missing one; the error number in the text is what
    // tells them apart.
    QVERIFY2(run.errors.contains(QString::number(VRD8_E_BUSY)), qPrintable(run.errors));
}

// No --seconds is given, so the run has no end of its own and whatever ends it comes from the
// killed service.
void TestSetupRun::serviceKilledWhileStreaming()
{
    QVERIFY(startRecordingService(QString()));
    QTemporaryDir folder;
    Setup setup;
    setup.mode = GenerationMode::Streaming;
    setup.channels[0] = ac(high, 1000, 1000.0);
    const QString path = folder.filePath(QStringLiteral("set.tvs"));
    QVERIFY(SetupFile::write(setup, path, nullptr));
    const QString reportPath = folder.filePath(QStringLiteral("report.jsonl"));
    QProcess* process = startRun({path, QStringLiteral("--report"), reportPath}, this);
    // The service's log tells that output began, and the next line waits for the report's start
    // line as well. Killing the service earlier could leave that line out and shift the indexes
    // used below.
    QTRY_VERIFY_WITH_TIMEOUT(service->log().contains(QStringLiteral("start stream")), 20000);
    QTRY_COMPARE(reportLines(reportPath).size(), 1);
    service->kill();
    const Run run = finishRun(process, reportPath);
    QVERIFY2(run.exitCode == 4, qPrintable(QString::number(run.exitCode) + run.errors));
    QVERIFY2(run.errors.contains(QStringLiteral("Потеряна связь с модулем")),
             qPrintable(run.errors));
    // The loss, then the zeroing it made impossible: no rig takes the end for 0 V set.
    QCOMPARE(run.report.size(), 3);
    QCOMPARE(run.report.at(1).value("event").toString(), QStringLiteral("failure"));
    QCOMPARE(run.report.at(2).value("event").toString(), QStringLiteral("failure"));
    QCOMPARE(run.report.at(2).value("message").toString(), QStringLiteral("zero failed"));
}

// A service that stops answering during cyclic output: time ends the run as usual (its stop
// line), but the zeroing cannot reach the module, and the report says so after the stop.
void TestSetupRun::hungServiceEndReportsTheFailedStep()
{
    QVERIFY(startRecordingService(QString()));
    QTemporaryDir folder;
    Setup setup;
    // The mode stays cyclic; the test then waits for "start ring" in the log, where a stream would
    // show "start stream".
    setup.channels[0] = ac(high, 1000, 1000.0);
    const QString path = folder.filePath(QStringLiteral("set.tvs"));
    QVERIFY(SetupFile::write(setup, path, nullptr));
    const QString reportPath = folder.filePath(QStringLiteral("report.jsonl"));
    // 1.5 s leaves room to see the start and stop the service before the time runs out.
    QProcess* process = startRun({path, QStringLiteral("--seconds"), QStringLiteral("1.5"),
                                  QStringLiteral("--report"), reportPath},
                                 this);
    QTRY_VERIFY_WITH_TIMEOUT(service->log().contains(QStringLiteral("start ring")), 20000);
    QTRY_COMPARE(reportLines(reportPath).size(), 1);
    // SIGSTOP freezes the service without ending it: its connections stay open but nothing is
    // answered, unlike kill() in the test above, which closes them.
    const pid_t servicePid = pid_t(service->processId());
    ::kill(servicePid, SIGSTOP);
    // Wakes the service on every way out, a failed check included; a stopped process would not act
    // on an ordinary request to end.
    const auto resume = qScopeGuard([servicePid] { ::kill(servicePid, SIGCONT); });
    const Run run = finishRun(process, reportPath);
    // The code is 4 even though the report's second line is a normal stop: the zeroing that failed
    // afterwards decides the outcome.
    QVERIFY2(run.exitCode == 4, qPrintable(QString::number(run.exitCode) + run.errors));
    QCOMPARE(run.report.size(), 3);
    QCOMPARE(run.report.at(1).value("event").toString(), QStringLiteral("stop"));
    QCOMPARE(run.report.at(1).value("message").toString(), QStringLiteral("time"));
    QCOMPARE(run.report.at(2).value("event").toString(), QStringLiteral("failure"));
    QCOMPARE(run.report.at(2).value("message").toString(), QStringLiteral("zero failed"));
}

// A report named by a FIFO: without a reader the run is refused at once instead of waiting in
// the open for one; with a reader its lines go through the FIFO.
void TestSetupRun::reportIntoAFifo()
{
    QVERIFY(startRecordingService(QString()));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("set.tvs"));
    QVERIFY(SetupFile::write(Setup(), path, nullptr));
    const QString fifo = folder.filePath(QStringLiteral("report.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QStringList arguments = {path, QStringLiteral("--seconds"), QStringLiteral("0.2"),
                                   QStringLiteral("--report"), fifo};
    // Started with startRun and a shorter wait, because a tool stuck in the open would never end
    // by itself. It is killed before the check, so a failure leaves no process behind.
    QProcess* unread = startRun(arguments, this);
    const bool ended = unread->waitForFinished(15000);
    if (!ended) {
        unread->kill();
        unread->waitForFinished();
    }
    QVERIFY2(ended, "tervane-run waits for a reader of its report");
    QCOMPARE(unread->exitCode(), 2);
    QVERIFY(
        QString::fromUtf8(unread->readAllStandardError()).contains(QStringLiteral("не открыт")));

    // O_NONBLOCK lets this open succeed with no writer yet. A plain open would wait for one, and
    // the tool that is to write is started by this same thread on the next line.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    // No report path is passed: finishRun would open the FIFO for reading and wait for a writer
    // that is gone.
    const Run run = runTool(arguments);
    char bytes[65536];
    // The lines wait in the pipe's buffer after the tool has ended, as long as this reader stays
    // open, and two short lines fit in it easily. One read therefore collects them both.
    const ssize_t got = ::read(reader, bytes, sizeof(bytes));
    ::close(reader);
    QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + run.errors));
    QVERIFY(got > 0);
    QCOMPARE(QByteArray(bytes, int(got)).count('\n'), 2); // start and stop
}

// A set-up named by a FIFO: without a writer it reads as empty at once (refused) instead of
// waiting in the open for one; a writer's set-up is read through it and plays.
void TestSetupRun::setupFromAFifo()
{
    QVERIFY(startRecordingService(QString()));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("set.tvs"));
    QVERIFY(SetupFile::write(Setup(), path, nullptr));
    const QString fifo = folder.filePath(QStringLiteral("set.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QStringList arguments = {fifo, QStringLiteral("--seconds"), QStringLiteral("0.2")};
    QProcess* unwritten = startRun(arguments, this);
    const bool ended = unwritten->waitForFinished(15000);
    if (!ended) {
        unwritten->kill();
        unwritten->waitForFinished();
    }
    QVERIFY2(ended, "tervane-run waits for a writer of its set-up");
    // An empty set-up counts as a refused set-up, code 1, while the report without a reader above
    // gives code 2.
    QCOMPARE(unwritten->exitCode(), 1);
    QVERIFY(
        QString::fromUtf8(unwritten->readAllStandardError()).contains(QStringLiteral("не открыт")));

    // The second "sh" becomes $0, so the file is $1 and the FIFO $2; passed this way, the paths
    // need no quoting of their own. The redirection blocks until the tool opens the other end, so
    // the writer has to be a separate process started first.
    QProcess writer;
    writer.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat \"$1\" > \"$2\""),
                                        QStringLiteral("sh"), path, fifo});
    QVERIFY(writer.waitForStarted());
    const Run run = runTool(arguments);
    // Shows that the set-up was taken in full: cat ends once its data has been written out.
    QVERIFY(writer.waitForFinished(15000));
    QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + run.errors));
}

// Without a service the run says so, as the window does, rather than that no VRD8 was listed.
void TestSetupRun::serviceUnreachable()
{
    // Takes the place of starting a service, so the tool finds nobody to talk to.
    useNoService();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("set.tvs"));
    QVERIFY(SetupFile::write(Setup(), path, nullptr));
    const Run run = runTool({path, QStringLiteral("--seconds"), QStringLiteral("0.2")});
    // No crate or slot is named, so the tool has to ask for a module itself; the lack of a service
    // must show up as code 3 and not as an empty list.
    QVERIFY2(run.exitCode == 3, qPrintable(QString::number(run.exitCode) + run.errors));
    QVERIFY2(run.errors.contains(QStringLiteral("Нет связи со службой")), qPrintable(run.errors));
}

// A report line that does not reach the disk (a full disk) is said, once, not lost in silence.
void TestSetupRun::reportThatCannotBeWritten()
{
    QVERIFY(startRecordingService(QString()));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("set.tvs"));
    QVERIFY(SetupFile::write(Setup(), path, nullptr));
    // /dev/full opens normally and fails on writing with "no space left", which gives a full disk
    // without filling one.
    const Run run = runTool({path, QStringLiteral("--seconds"), QStringLiteral("0.2"),
                             QStringLiteral("--report"), QStringLiteral("/dev/full")});
    // The code stays 0: a report that cannot be written does not make the playing a failure.
    QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + run.errors));
    // Both the start and the stop line fail to be written, yet the complaint must appear a single
    // time.
    QCOMPARE(run.errors.count(QStringLiteral("не записан")), 1);
}

void TestSetupRun::stopSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    // Ctrl+C in a terminal sends SIGINT; SIGTERM is what kill and service managers send by
    // default.
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// Without --seconds the run would go on for ever, so it is the signal that ends it. The outcome
// has to match a run ended by time: code 0, a stop line and 0 V at the end.
void TestSetupRun::stopSignal()
{
    QFETCH(int, signalNumber);
    QVERIFY(startRecordingService(QString()));
    QTemporaryDir folder;
    Setup setup;
    setup.mode = GenerationMode::Streaming;
    setup.channels[0] = ac(high, 2000, 440.0);
    setup.channels[1] = dc(low, -700);
    const QString path = folder.filePath(QStringLiteral("set.tvs"));
    QVERIFY(SetupFile::write(setup, path, nullptr));
    const QString reportPath = folder.filePath(QStringLiteral("report.jsonl"));
    QProcess* process = startRun({path, QStringLiteral("--report"), reportPath}, this);
    QTRY_VERIFY_WITH_TIMEOUT(service->log().contains(QStringLiteral("start stream")), 20000);
    // The start line must be in the file before the signal is sent, as the checks below count on
    // it being first.
    QTRY_COMPARE(reportLines(reportPath).size(), 1);
    QTest::qWait(300); // some of the stream played
    ::kill(pid_t(process->processId()), signalNumber);
    const Run run = finishRun(process, reportPath);
    QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + run.errors));
    QCOMPARE(run.report.size(), 2);
    QCOMPARE(run.report.at(1).value("message").toString(), QStringLiteral("signal"));
    const QString name =
        signalNumber == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
    QVERIFY2(run.errors.contains(QStringLiteral("Получен сигнал ") + name), qPrintable(run.errors));
    QVERIFY(service->allRecorded());
    const QList<Recording> recordings = readRecordings(records->path());
    // The service was started for this test and no window uses it, so the list holds the tool's
    // stream at 0 and its zeroing at 1.
    QCOMPARE(recordings.size(), 2);
    VERIFY_NO_UNDERRUNS(recordings.at(0).underruns);
    compareWithRecording(run.report.at(0), run.report.at(1), recordings.at(0));
    QVERIFY(allZero(recordings.at(1)));
}

// The counterpart of the check for an empty error output in playsTheWindowsWords: there the output
// is a pipe and the tool is quiet, here it sees a terminal and shows its progress.
void TestSetupRun::progressOnATerminal()
{
    QVERIFY(startRecordingService(QString()));
    QTemporaryDir folder;
    Setup setup;
    setup.mode = GenerationMode::Streaming;
    setup.channels[0] = ac(high, 1000, 1000.0);
    const QString path = folder.filePath(QStringLiteral("set.tvs"));
    QVERIFY(SetupFile::write(setup, path, nullptr));
    // script(1) gives the run a terminal of its own.
    QProcess terminal;
    // -q drops script's own messages, -c names the command and -e passes on its exit code, without
    // which the check for 0 would say nothing about the tool. The copy of the session goes to
    // /dev/null.
    terminal.start(QStringLiteral("script"),
                   {QStringLiteral("-qec"),
                    QStringLiteral("'%1' '%2' --seconds 2.5")
                        .arg(QStringLiteral(TERVANE_RUN_EXECUTABLE), path),
                    QStringLiteral("/dev/null")});
    QVERIFY(terminal.waitForFinished(60000));
    QCOMPARE(terminal.exitCode(), 0);
    // Standard output is read although progress may go to the error stream: on the terminal the
    // two are one, and script passes it all to its own output.
    const QString shown = QString::fromUtf8(terminal.readAllStandardOutput());
    // A run of 2.5 s counts down through its last full second, so this text has to appear. The
    // words sent, checked next, belong to the streaming mode set above.
    QVERIFY2(shown.contains(QStringLiteral("осталось 1 с")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("слов отправлено")), qPrintable(shown));
}

// No service is started: these calls must end before the tool needs one. Called with no arguments
// it lacks a set-up, which is a wrong call, code 2, and not a request for help.
void TestSetupRun::helpAndVersion()
{
    const Run help = runTool({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    const Run version = runTool({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    const Run none = runTool({});
    QCOMPARE(none.exitCode, 2);
}

// Provides main() with the application object that the window tests need. The moc file is included
// after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestSetupRun)
#include "tst_setuprun.moc"
