// The service as a process: configuration and command-line errors, clean stop, recordings
// across restarts and on hostile disks (size limits, links, a flood of generations), idle
// connections, its event log, and the measuring command on what it recorded.
#include "support/crateservice.h"
#include "support/realtime.h"
#include "support/recording.h"
#include "support/servicelog.h"
#include "vrd8api.h"
#include "vrtapi.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <sys/resource.h>
#include <vector>

#ifdef CRATESIM_EXECUTABLE
// Set when the build supplies the path of a service executable; initTestCase() reads it to decide
// whether the tests can run at all.
constexpr bool kSimulated = true;
#else
constexpr bool kSimulated = false;
// The fallback keeps the uses further down compiling in a build that names no executable.
#define CRATESIM_EXECUTABLE ""
#endif
#ifndef CRATESIM_MEASURE_EXECUTABLE
#define CRATESIM_MEASURE_EXECUTABLE ""
#endif

namespace {

constexpr uint32_t kLocalhost = 0x7F000001;
// The client calls in these tests connect to this one port, so the tests cannot share a machine
// with another service on it. The two tests that launch the executable themselves pass --port 0
// instead.
constexpr uint16_t kProgramPort = 11111;

// Opens slot 2 of VRT-0001, configures one direct and one divider channel in the given mode
// (flags 1, 2, 3), sends frames of a sine of a 250-frame period (1 kHz at divider 60, 250 kHz
// per channel) and starts the output.
bool startSine(TVRD8& d, bool ring, int frames = 2500, int divider = 60)
{
    // Starting with the init call lets callers pass a TVRD8 they have not set up, or reuse one
    // they have closed, as recordingFilesIgnoreLinks() does.
    VRD8_Init(&d);
    if (VRD8_Open(&d, kLocalhost, kProgramPort, "VRT-0001", 2) != VRD8_OK)
        return false;
    // The table order is also the order of the values in a frame: the direct channel first, the
    // divider channel second. measuresRecording() relies on it when it takes track 0 as the sine
    // and track 1 as the steady level.
    d.channelTable[0] = VRD8_CreateLChannel(1, false);
    d.channelTable[1] = VRD8_CreateLChannel(2, true);
    d.channelCount = 2;
    // The cast keeps only the low 8 bits, so a divider above 255 would wrap: 256 would become 0.
    d.frequencyDivider = static_cast<uint8_t>(divider);
    // Three different values, so that the summary line "config-flags = 1 2 3" checked in
    // measuresRecording() would show two flags swapped.
    d.configFlag1 = 1;
    d.configFlag2 = 2;
    d.configFlag3 = 3;
    d.ringMode = ring ? 1 : 0;
    if (VRD8_Config(&d) != VRD8_OK)
        return false;
    // Two values per frame, interleaved: the default 2500 frames make 5000 words, the count the
    // recordings are later compared with.
    std::vector<double> volts(2 * size_t(frames));
    for (int f = 0; f < frames; ++f) {
        // Swings from -2 V to 4 V around 1 V. A multiple of 250 frames holds whole periods (2500
        // frames are 10), so a ring repeats without a jump and the mean stays at 1 V.
        volts[2 * f] = 3.0 * std::sin(2 * M_PI * f / 250.0) + 1.0;
        volts[2 * f + 1] = 0.5;
    }
    std::vector<uint32_t> words(volts.size());
    // The order matters and && keeps it: convert the volts to words, send them, then start. A send
    // that takes fewer words than offered counts as a failure, and the output is then not started.
    return VRD8_ProcessData(&d, volts.data(), words.data(), int(words.size()), 1) == VRD8_OK &&
           VRD8_Send(&d, words.data(), int(words.size()), 1000) == int(words.size()) &&
           VRD8_DACStart(&d) == VRD8_OK;
}

// Lists unfinished recording files. System and Hidden widen the filter to dangling links and dot
// files, so an empty result means that no such leftover escaped notice. Links to existing files
// are listed too.
QStringList partFiles(const QString& dir)
{
    return QDir(dir).entryList({"*.part"}, QDir::Files | QDir::System | QDir::Hidden);
}

// A file that cannot be opened reads as an empty string, so a caller looking for text in it fails
// its check instead of needing an error path.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The sum of "recordings-dropped" over every summary in the folder.
int droppedInSummaries(const QString& dir)
{
    int dropped = 0;
    // Without the multiline option ^ and $ would match only at the ends of the whole text, and a
    // count in the middle of a summary would be missed.
    const QRegularExpression line("^recordings-dropped = (\\d+)$",
                                  QRegularExpression::MultilineOption);
    // The pattern ends in .txt, so a summary still named .txt.part is not counted.
    for (const QString& name : QDir(dir).entryList({"gen-*.txt"}, QDir::Files)) {
        QRegularExpressionMatchIterator matches = line.globalMatch(readText(dir + "/" + name));
        while (matches.hasNext())
            dropped += matches.next().captured(1).toInt();
    }
    return dropped;
}

// Peak resident size of a process in kB (VmHWM).
qint64 peakResidentKb(qint64 pid)
{
    // Reads the Linux /proc status file, which exists only while the process does, so call this
    // before the service stops. If the line is not found, the empty capture converts to 0, which
    // the caller must treat as no figure.
    const QRegularExpression line("VmHWM:\\s+(\\d+) kB");
    return line.match(readText(QString("/proc/%1/status").arg(pid))).captured(1).toLongLong();
}

} // namespace

class TestCratesimService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!kSimulated)
            QSKIP("built against a vendor's crate libraries: no simulated crate system to test");
    }
    void malformedConfiguration_data();
    void malformedConfiguration();
    void commandLineErrors_data();
    void commandLineErrors();
    void decimalNumbers();
    void stopsCleanlyAndRecords();
    void fileSizeLimit();
    void recordingFilesIgnoreLinks();
    void recorderQueueBounded();
    void recordingsKeptBounded();
    void idleTimeoutSparesOpenModules();
    void logsEveryEvent();
    void logEscapesClientText();
    void measuresRecording_data();
    void measuresRecording();
    void eachLoadItsOwnSummary();
};

void TestCratesimService::malformedConfiguration_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::newRow("unknown section") << "# crates\n[crates VRT-1]\n" << 2;
    QTest::newRow("key outside a section") << "outputs = 4\n" << 1;
    QTest::newRow("no equals sign") << "[crate A]\nrefuse\n" << 2;
    QTest::newRow("slot before crate") << "[slot 2]\n" << 1;
    QTest::newRow("slot 17") << "[crate A]\n[slot 17]\n" << 2;
    QTest::newRow("slot twice") << "[crate A]\n[slot 2]\n[slot 2]\n" << 3;
    QTest::newRow("crate twice") << "[crate A]\n[crate A]\n" << 2;
    QTest::newRow("serial too long") << "[crate ABCDEFGHIJKLMNOP]\n" << 1;
    QTest::newRow("outputs 9") << "[crate A]\n[slot 2]\noutputs = 9\n" << 3;
    QTest::newRow("bad fault code") << "[crate A]\n[slot 2]\n\nfail-open = HARDWARE\n" << 4;
    QTest::newRow("positive fault code") << "[crate A]\nfail-start = 5\n" << 2;
    // This row and the next try negative codes on either side of the library's range;
    // logsEveryEvent() shows one that is accepted, -2016.
    QTest::newRow("fault code outside the library's") << "[crate A]\nfail-open = -1\n" << 2;
    QTest::newRow("fault code below the library's") << "[crate A]\nfail-open = -2018\n" << 2;
    // Together with the row for 9 this refuses every count from 1 to 9 except 4 and 8;
    // decimalNumbers() shows 4 being accepted.
    for (int outputs : {1, 2, 3, 5, 6, 7})
        QTest::newRow(qPrintable(QString("outputs %1").arg(outputs)))
            << QString("[crate A]\n[slot 2]\noutputs = %1\n").arg(outputs) << 3;
    QTest::newRow("slot 09 read as 9, outputs in hex refused")
        << "[crate A]\n[slot 09]\noutputs = 0x8\n"
        << 3;
    QTest::newRow("unknown key") << "[service]\nrecord-minutes = 3\n" << 2;
    QTest::newRow("bad version") << "[crate A]\n[slot 1]\nversion = 12345678.1\n" << 3;
}

void TestCratesimService::malformedConfiguration()
{
    QFETCH(QString, text);
    QFETCH(int, line);
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.conf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    // Closing flushes the text to disk before the service process opens the file.
    file.close();
    QProcess process;
    // Launched directly rather than through CrateService, so that the exit code, standard output
    // and standard error can each be checked.
    process.start(CRATESIM_EXECUTABLE, {"--port", "0", "--config", path});
    // A service that accepted the text would keep running, so the wait would time out and fail the
    // test.
    QVERIFY(process.waitForFinished(10000));
    QVERIFY(process.exitCode() != 0);
    // Nothing was listening: no port line.
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    const QString error = QString::fromUtf8(process.readAllStandardError());
    // The expected form is path, colon, line, colon, space, for example "bad.conf:2: " after the
    // folder.
    QVERIFY2(error.contains(QString("%1:%2: ").arg(path).arg(line)), qPrintable(error));

    // The helper has to report the same refusal as a failed start, since the other tests rely on
    // its result.
    CrateService service;
    QVERIFY(!service.start(text));
}

// The second column is a piece of the expected message, searched for anywhere in standard error.
void TestCratesimService::commandLineErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty port") << QStringList{"--port", ""} << "bad port ''";
    QTest::newRow("port with a sign") << QStringList{"--port", "+5"} << "bad port '+5'";
    QTest::newRow("folder as configuration")
        << QStringList{"--config", QDir::tempPath()} << "is a folder, not a configuration file";
    QTest::newRow("missing configuration")
        << QStringList{"--config", "/nonexistent/cratesim.conf"} << "cannot open";
    // /proc is an existing folder in which nobody, not even root, can create a file, so the row
    // gives the same result under any user.
    QTest::newRow("recording folder that takes no files")
        << QStringList{"--record", "/proc"} << "cannot create files in the recording folder /proc";
    QTest::newRow("negative recording count")
        << QStringList{"--record-keep", "-1"} << "bad recording count '-1'";
}

void TestCratesimService::commandLineErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QProcess process;
    // The row's arguments follow a valid --port 0, so in the port rows the option appears twice
    // and the bad second value must still be refused.
    process.start(CRATESIM_EXECUTABLE, QStringList{"--port", "0"} + arguments);
    // The result is kept instead of verified at once: a failed check returns immediately, and a
    // service that did start must first be killed and reaped.
    const bool ended = process.waitForFinished(5000);
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    QVERIFY2(ended, "the service started instead of refusing its arguments");
    QVERIFY(process.exitCode() != 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray()); // no port line: never listened
    const QString text = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(text.contains(error), qPrintable(text));
}

void TestCratesimService::decimalNumbers()
{
    // A leading zero is not octal: slot 08 is slot 8, slot 010 is slot 10.
    CrateService service;
    // Read as octal, 010 would be 8 and 08 would be invalid. The hexadecimal value is fine for
    // type, while outputs takes decimal only.
    QVERIFY(service.start("[crate A]\n[slot 08]\noutputs = 04\n[slot 010]\ntype = 0x1111\n"));
    TVRT crate;
    VRT_Init(&crate);
    QCOMPARE(VRT_OpenCrate(&crate, kLocalhost, kProgramPort, 0, "A"), VRT_OK);
    uint16_t modules[VRT_MAX_SLOTS] = {};
    QCOMPARE(VRT_GetCrateModules(&crate, modules), VRT_OK);
    // The array is indexed from 0 while slots count from 1, so slot 8 is modules[7]. Slot 8 sets
    // no type and reports 0x2222, slot 10 reports the type it was given, and the slots not
    // configured must read 0.
    for (int slot = 1; slot <= VRT_MAX_SLOTS; ++slot)
        QCOMPARE(modules[slot - 1], uint16_t(slot == 8 ? 0x2222 : slot == 10 ? 0x1111 : 0));
    VRT_Close(&crate);
    TVRD8 d;
    VRD8_Init(&d);
    // Opening slot 8 also shows that "outputs = 04" was read as 4.
    QCOMPARE(VRD8_Open(&d, kLocalhost, kProgramPort, "A", 8), VRD8_OK);
    QCOMPARE(int(d.moduleChannelCount), 4);
    VRD8_Close(&d);
}

void TestCratesimService::stopsCleanlyAndRecords()
{
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start(QString(), records.path()));
    TVRT control;
    VRT_Init(&control);
    QCOMPARE(VRT_OpenSvcControl(&control, kLocalhost, kProgramPort), VRT_OK);
    TVRD8 streaming;
    // 250000 frames at 250 kHz last about a second, so the stream is still playing when the
    // service is stopped right after. At two words a frame they make the 500000 words expected
    // below.
    QVERIFY(startSine(streaming, false, 250000));
    // SIGTERM with clients connected and an output running: the running generation is recorded
    // and the service exits once every thread has ended.
    service.stop();
    QVERIFY(service.log().contains("stopped"));
    QList<Recording> recordings = readRecordings(records.path());
    QCOMPARE(recordings.size(), 1);
    QCOMPARE(recordings[0].mode, QString("stream"));
    QCOMPARE(recordings[0].wordsReceived, qint64(500000));
    // Nonzero means no longer open: both client handles have to notice that the service went away.
    QVERIFY(VRD8_IsOpened(&streaming) != 0);
    QVERIFY(VRT_IsOpened(&control) != 0);

    // A restarted service numbers on after the recordings already in the folder.
    QVERIFY(service.restart());
    TVRD8 ring;
    QVERIFY(startSine(ring, true));
    QCOMPARE(VRD8_Close(&ring), VRD8_OK);
    // The recording is written by the service after the close returns, so the folder is polled
    // rather than checked once.
    QTRY_COMPARE(countRecordings(records.path()), 2);
    recordings = readRecordings(records.path());
    QCOMPARE(recordings[1].mode, QString("ring"));
    // Number 2 shows that the restarted service looked at the folder; counting from 1 again would
    // clash with the first recording.
    QVERIFY(recordings[1].wavPath.endsWith("gen-000002.wav"));
}

void TestCratesimService::fileSizeLimit()
{
    // Under `ulimit -f 1024` a recording of 2 MB cannot be written: that recording is dropped,
    // nothing partial stays, and the service goes on serving and recording.
    QTemporaryDir records;
    CrateService service;
    // Has to come before start(), so that the process runs under the limit from the beginning. 1
    // << 20 is 1048576 bytes, the same as 1024 blocks of 1 kB.
    service.setLimit(RLIMIT_FSIZE, 1 << 20);
    QVERIFY(service.start("[service]\nrecord-seconds = 0\n[crate VRT-0001]\n[slot 2]\n",
                          records.path()));
    TVRD8 large;
    // 250000 frames of two 4-byte words are 2000000 bytes, nearly twice the limit. By default a
    // write beyond it raises SIGXFSZ, which ends a process, so the second recording below also
    // proves that the service survived.
    QVERIFY(startSine(large, true, 250000));
    QCOMPARE(VRD8_Close(&large), VRD8_OK);
    QTRY_VERIFY2_WITH_TIMEOUT(service.log().contains("recording gen-000001 failed"),
                              qPrintable(service.log()), 10000);
    TVRD8 small;
    QVERIFY2(startSine(small, true), qPrintable(service.log()));
    QCOMPARE(VRD8_Close(&small), VRD8_OK);
    QTRY_COMPARE(countRecordings(records.path()), 1);
    QCOMPARE(partFiles(records.path()), QStringList());
    QVERIFY(!QFile::exists(records.filePath("gen-000001.wav")));
    const QList<Recording> recordings = readRecordings(records.path());
    QCOMPARE(recordings[0].wordsReceived, qint64(5000));
    // A failed recording uses up its number, so the good one is gen-000002, and its summary
    // reports the one lost before it.
    QVERIFY(readText(records.filePath("gen-000002.txt")).contains("recordings-dropped = 1\n"));
}

void TestCratesimService::recordingFilesIgnoreLinks()
{
    // Links planted in the recording folder under the names the service will write: the files
    // they point to stay as they were, and the recording is written as files of its own.
    QTemporaryDir records, elsewhere;
    CrateService service;
    QVERIFY(service.start(QString(), records.path()));
    const QString victim = elsewhere.filePath("precious");
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("precious\n");
    file.close();
    // The final name gen-000001.wav is left free, so that its absence further down shows that
    // nothing of the failed recording was kept.
    for (const QString name : {"gen-000001.wav.part", "gen-000001.txt.part", "gen-000001.txt"})
        QVERIFY(QFile::link(victim, records.filePath(name)));
    TVRD8 d;
    QVERIFY(startSine(d, true));
    QCOMPARE(VRD8_Close(&d), VRD8_OK);
    // gen-000001.txt is taken by the planted link: that recording fails, the next one is kept.
    QTRY_VERIFY2(service.log().contains("recording gen-000001 failed"), qPrintable(service.log()));
    QVERIFY(startSine(d, true));
    QCOMPARE(VRD8_Close(&d), VRD8_OK);
    // Waits for the summary only; the checks below rely on the wave file being in place by then.
    QTRY_VERIFY(QFile::exists(records.filePath("gen-000002.txt")));
    QCOMPARE(readText(victim), QString("precious\n"));
    QVERIFY(QFileInfo(records.filePath("gen-000001.txt")).isSymLink()); // not replaced
    QVERIFY(!QFile::exists(records.filePath("gen-000001.wav")));
    for (const QString name : {"gen-000002.wav", "gen-000002.txt"}) {
        // isFile() follows links and would accept a link to a regular file, so isSymLink() is
        // needed as well.
        const QFileInfo info(records.filePath(name));
        QVERIFY(info.isFile() && !info.isSymLink());
    }
    // The two planted .part links would be listed here, so an empty list means that the service
    // removed the links themselves, while the check of the victim's text shows that it did not
    // write through them.
    QCOMPARE(partFiles(records.path()), QStringList());
    QVERIFY(readText(records.filePath("gen-000002.txt")).contains("words-received = 5000\n"));
}

void TestCratesimService::recorderQueueBounded()
{
    // One client looping start/stop of a full ring buffer (2 M words, 8 MB a copy) outruns the
    // recorder: the service stays within the recorder's bound, and every generation is either
    // recorded or counted as dropped (in the log and in a later summary).
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start(QString(), records.path()));
    TVRD8 d;
    VRD8_Init(&d);
    QCOMPARE(VRD8_Open(&d, kLocalhost, kProgramPort, "VRT-0001", 2), VRD8_OK);
    d.channelCount = 8;
    for (int c = 0; c < 8; ++c)
        d.channelTable[c] = VRD8_CreateLChannel(c + 1, false);
    d.frequencyDivider = 0;
    d.ringMode = 1;
    QCOMPARE(VRD8_Config(&d), VRD8_OK);
    std::vector<uint32_t> words(2097152);
    // The upper half of a word cycles through the eight channels and the lower half holds a value
    // from 0 to 999: word 1003 has channel 3 and value 3.
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = uint32_t(i % 8) << 16 | uint32_t(i % 1000);
    // The buffer is sent once; each start in the loop plays the same ring contents again and makes
    // a new generation.
    QCOMPARE(VRD8_Send(&d, words.data(), int(words.size()), 10000), int(words.size()));
    const int loops = 80;
    for (int i = 0; i < loops; ++i) {
        QCOMPARE(VRD8_DACStart(&d), VRD8_OK);
        QCOMPARE(VRD8_DACStopRequest(&d), VRD8_OK);
    }
    // Counts the generations whose fate is known, from a fresh copy of the log on each call, so
    // that the polling below sees progress. Each generation must add exactly one line, recorded or
    // dropped.
    const auto settled = [&service] {
        const ServiceLog log(service.log());
        return log.count("recorded gen-") + log.count("recording dropped");
    };
    // Writing 80 recordings of 2 M words takes minutes under a sanitizer.
    QTRY_COMPARE_WITH_TIMEOUT(settled(), loops, 240000);
    // One more, with nothing waiting: it is written and its summary counts what was dropped.
    QCOMPARE(VRD8_DACStart(&d), VRD8_OK);
    QCOMPARE(VRD8_DACStopRequest(&d), VRD8_OK);
    QTRY_COMPARE_WITH_TIMEOUT(settled(), loops + 1, 120000);
    // Taken once everything has settled, so that both counts come from the same text. If 30 of the
    // 80 were written and 50 dropped, the folder holds 31 recordings with the extra one, and their
    // summaries add up to 50.
    const ServiceLog log(service.log());
    const int recorded = log.count("recorded gen-");
    QTRY_COMPARE(countRecordings(records.path()), recorded);
    QCOMPARE(droppedInSummaries(records.path()), log.count("recording dropped"));
    // Has to be read while the service still runs. Keeping all 80 copies of 8 MB would need about
    // 640 MB, well above the 356 MB allowed below.
    const qint64 peakMb = peakResidentKb(service.processId()) / 1024;
    qInfo("service peak resident %lld MB", static_cast<long long>(peakMb));
    // The figure is printed in every run but enforced only where memoryFigures() allows it. The
    // test for more than 0 catches a peak that could not be read.
    if (memoryFigures())
        QVERIFY2(peakMb > 0 && peakMb < 256 + 100, qPrintable(QString("%1 MB").arg(peakMb)));
    QCOMPARE(partFiles(records.path()), QStringList());
    VRD8_Close(&d);
}

void TestCratesimService::idleTimeoutSparesOpenModules()
{
    // A running output sends nothing after its start: its connection is never idle. A control
    // connection is closed when idle, and the library then reports it closed.
    CrateService service;
    QVERIFY(service.start("[service]\nidle-timeout-ms = 300\n[crate VRT-0001]\n[slot 2]\n"));
    TVRD8 d;
    // Opened before the control connection, so the module has been silent for longer by the time
    // that one is closed.
    QVERIFY(startSine(d, true));
    TVRT control;
    VRT_Init(&control);
    QCOMPARE(VRT_OpenSvcControl(&control, kLocalhost, kProgramPort), VRT_OK);
    QTRY_VERIFY(VRT_IsOpened(&control) != 0);
    // Exactly one such line: the control connection was closed and the module's was not.
    QCOMPARE(ServiceLog(service.log()).count("idle for 300 ms: closing"), 1);
    QCOMPARE(VRD8_IsOpened(&d), VRD8_OK);
    // The old handle still works without a new open, which shows that the connection itself
    // survived and not just the library's view of it.
    QCOMPARE(VRD8_DACStopRequest(&d), VRD8_OK);
    QCOMPARE(VRD8_Close(&d), VRD8_OK);
    // It reconnects when it has to.
    QCOMPARE(VRT_OpenSvcControl(&control, kLocalhost, kProgramPort), VRT_OK);
    VRT_Close(&control);
}

void TestCratesimService::logsEveryEvent()
{
    CrateService service;
    QVERIFY(service.start("[crate VRT-0001]\n[slot 2]\nfail-reset = VRD8_E_HARDWARE 1\n"));
    TVRD8 d;
    QVERIFY(startSine(d, true));
    QCOMPARE(VRD8_DACStopRequest(&d), VRD8_OK);
    QCOMPARE(VRD8_Reset(&d), VRD8_E_HARDWARE);
    QCOMPARE(VRD8_Close(&d), VRD8_OK);
    // The disconnect is the last event expected, so once it is logged the earlier ones can be
    // checked without polling.
    QTRY_VERIFY(service.log().contains("disconnected"));
    const QStringList lines = service.log().split('\n', Qt::SkipEmptyParts);
    const QStringList events = {"connected from 127.0.0.1",
                                "opened by client",
                                "config divider 60, 2 channels, ring",
                                "start ring",
                                "stop (stop request)",
                                "fault: reset fails with -2016",
                                "released by client",
                                "disconnected"};
    // The position only moves forward. An event logged too early is already behind it, so the
    // search runs off the end and fails; other lines in between are allowed.
    int at = 0;
    for (const QString& event : events) {
        while (at < lines.size() && !lines[at].contains(event))
            ++at;
        QVERIFY2(at < lines.size(),
                 qPrintable(event + " missing or out of order in\n" + service.log()));
    }
    for (const QString& line : lines)
        QVERIFY(line.startsWith("cratesim "));
}

void TestCratesimService::logEscapesClientText()
{
    // A serial with a newline cannot forge a line of the event log.
    CrateService service;
    QVERIFY(service.start());
    TVRT crate;
    VRT_Init(&crate);
    // The client library passes the control characters on, and the service answers that it knows
    // no such crate.
    QCOMPARE(VRT_OpenCrate(&crate, kLocalhost, kProgramPort, 0, "A\nforged\tline"), VRT_E_NO_CRATE);
    // The doubled backslashes stand for single ones in the log: the newline (0x0a) and the tab
    // (0x09) must appear as visible escapes.
    QTRY_VERIFY(service.log().contains("no crate 'A\\x0aforged\\x09line'"));
    const QStringList lines = service.log().split('\n', Qt::SkipEmptyParts);
    // An unescaped newline would leave a line starting with "forged", without the prefix that the
    // service puts on its own lines.
    for (const QString& line : lines)
        QVERIFY2(line.startsWith("cratesim "), qPrintable(line));
}

void TestCratesimService::recordingsKeptBounded()
{
    // A long session keeps only the newest recordings: older ones go, both files of each.
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start("[service]\nrecord-keep = 2\nrecord-seconds = 0.01\n"
                          "[crate VRT-0001]\n[slot 2]\n",
                          records.path()));
    TVRD8 d;
    QVERIFY(startSine(d, true));
    // startSine() began generation 1. Each pass ends one generation and starts the next, and the
    // close below ends the fifth.
    for (int generation = 2; generation <= 5; ++generation) {
        QCOMPARE(VRD8_DACStopRequest(&d), VRD8_OK);
        QCOMPARE(VRD8_DACStart(&d), VRD8_OK);
    }
    QCOMPARE(VRD8_Close(&d), VRD8_OK);
    QTRY_VERIFY_WITH_TIMEOUT(service.log().contains("recorded gen-000005"), 30000);
    // Older files may go only after the log line appears, so the folder is polled too. The pattern
    // also matches .part files, so a leftover would fail the comparison; the list comes back
    // sorted by name.
    QTRY_COMPARE_WITH_TIMEOUT(
        QDir(records.path()).entryList({"gen-*"}, QDir::Files),
        QStringList({"gen-000004.txt", "gen-000004.wav", "gen-000005.txt", "gen-000005.wav"}),
        30000);
}

void TestCratesimService::measuresRecording_data()
{
    QTest::addColumn<int>("divider");
    QTest::addColumn<double>("dacFrequency");
    QTest::newRow("whole rate") << 60 << 250000.0;
    // About 15873.015873 Hz. Rounding it to 15873 would be off by 0.016 Hz, far more than the 1e-6
    // allowed in the test.
    QTest::newRow("fractional rate") << 1 << 2000000.0 / (63 * 2);
}

void TestCratesimService::measuresRecording()
{
    QFETCH(int, divider);
    QFETCH(double, dacFrequency);
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start(QString(), records.path()));
    TVRD8 d;
    QVERIFY(startSine(d, true, 2500, divider));
    QCOMPARE(VRD8_Close(&d), VRD8_OK);
    QTRY_COMPARE(countRecordings(records.path()), 1);
    const QList<Recording> recordings = readRecordings(records.path());
    const Recording& r = recordings[0];

    QProcess measure;
    measure.start(CRATESIM_MEASURE_EXECUTABLE, {r.wavPath});
    QVERIFY(measure.waitForFinished(10000));
    QCOMPARE(measure.exitCode(), 0);
    const QString output = QString::fromUtf8(measure.readAllStandardOutput());
    // The exact rate, as the summary gives it, not a whole number of Hz.
    QVERIFY(std::fabs(r.dacFrequency - dacFrequency) < 1e-6);
    // The newlines around the text require the rate on a line of its own, with six decimals: "rate
    // 250000.000000" for the first row.
    QVERIFY2(output.contains(QString::asprintf("\nrate %.6f\n", dacFrequency)), qPrintable(output));
    QVERIFY(readText(records.filePath("gen-000001.txt")).contains("config-flags = 1 2 3\n"));
    // Named as the summary names them.
    const QRegularExpression line("track (\\d) output (\\d) (direct|divider) min (\\S+) max "
                                  "(\\S+) mean (\\S+) rms (\\S+) frequency (\\S+)");
    QRegularExpressionMatchIterator matches = line.globalMatch(output);
    int tracks = 0;
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        // Tracks are numbered from 1 in the tool's output and from 0 in the list.
        const RecordedTrack& track = r.tracks[m.captured(1).toInt() - 1];
        QCOMPARE(m.captured(2).toInt(), track.output);
        QCOMPARE(m.captured(3) == "divider", track.divider);
        // QCOMPARE on doubles allows only a tiny relative difference, so the tool must print its
        // figures as precisely as the summary does.
        QCOMPARE(m.captured(4).toDouble(), track.min);
        QCOMPARE(m.captured(5).toDouble(), track.max);
        QCOMPARE(m.captured(6).toDouble(), track.mean);
        QCOMPARE(m.captured(7).toDouble(), track.rms);
        QCOMPARE(m.captured(8).toDouble(), track.frequency);
        ++tracks;
    }
    // Without this count the loop would pass unnoticed if no line matched.
    QCOMPARE(tracks, 2);
    // Like a multimeter: 3 V amplitude around 1 V at 1 kHz; 0.5 V steady through the divider.
    const RecordedTrack& sine = r.tracks[0];
    // The peak falls between frames 62 and 63, so the highest sample is about 3.9998 V; the
    // tolerance of 1e-3 covers that.
    QVERIFY(std::fabs(sine.min + 2.0) < 1e-3 && std::fabs(sine.max - 4.0) < 1e-3);
    QVERIFY(std::fabs(sine.mean - 1.0) < 1e-3);
    // The squares of the steady part and of the sine add up: 1² + 3²/2 = 5.5, whose root is about
    // 2.345 V.
    QVERIFY(std::fabs(sine.rms - std::sqrt(1.0 + 4.5)) < 1e-3);
    // One period is 250 frames, so the tone follows the rate: 1000 Hz at divider 60 and about
    // 63.49 Hz at divider 1.
    QVERIFY(std::fabs(sine.frequency - dacFrequency / 250) < 1e-5);
    const RecordedTrack& level = r.tracks[1];
    QVERIFY(std::fabs(level.mean - 0.5) < 1e-4 && std::fabs(level.rms - 0.5) < 1e-4);
    // A steady level has no period, so its frequency must be exactly 0 rather than some noise
    // value.
    QCOMPARE(level.frequency, 0.0);

    // A summary is text and not a wave file: the tool must refuse it with a nonzero exit code and
    // a message.
    QProcess broken;
    broken.start(CRATESIM_MEASURE_EXECUTABLE, {records.filePath("gen-000001.txt")});
    QVERIFY(broken.waitForFinished(10000));
    QVERIFY(broken.exitCode() != 0);
    QVERIFY(!broken.readAllStandardError().isEmpty());
}

void TestCratesimService::eachLoadItsOwnSummary()
{
    // Ring loads of one length in turn on one module, some the same words again: every summary
    // gives the figures of its own output, whether the same words played before under another
    // channel table or rate or not.
    struct Load
    {
        int period;      // frames of the sine on output 1 (3 V around 1 V)
        bool divider;    // output 1 through the divider: the same words a tenth of the volts
        int rateDivider; // frequencyDivider: the same words at another rate
    };
    const Load loads[] = {{250, false, 60}, {500, false, 60}, {250, false, 60},
                          {250, true, 60},  {250, false, 59}, {500, false, 60}};
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start(QString(), records.path()));
    TVRD8 d;
    VRD8_Init(&d);
    QCOMPARE(VRD8_Open(&d, kLocalhost, kProgramPort, "VRT-0001", 2), VRD8_OK);
    d.channelTable[1] = VRD8_CreateLChannel(2, true);
    d.channelCount = 2;
    d.configFlag1 = 1;
    d.ringMode = 1;
    constexpr int frames = 2500;
    for (const Load& load : loads) {
        QCOMPARE(VRD8_DACStopRequest(&d), VRD8_OK);
        QCOMPARE(VRD8_DACStopResponseWait(&d, 5000), VRD8_OK);
        // The words as for a direct output 1, then sent in the load's own configuration.
        d.channelTable[0] = VRD8_CreateLChannel(1, false);
        d.frequencyDivider = 60;
        QCOMPARE(VRD8_Config(&d), VRD8_OK);
        std::vector<double> volts(2 * size_t(frames));
        for (int f = 0; f < frames; ++f) {
            volts[2 * f] = 3.0 * std::sin(2 * M_PI * f / load.period) + 1.0;
            volts[2 * f + 1] = 0.5;
        }
        std::vector<uint32_t> words(volts.size());
        QCOMPARE(VRD8_ProcessData(&d, volts.data(), words.data(), int(words.size()), 1), VRD8_OK);
        d.channelTable[0] = VRD8_CreateLChannel(1, load.divider);
        d.frequencyDivider = uint8_t(load.rateDivider);
        QCOMPARE(VRD8_Config(&d), VRD8_OK);
        QCOMPARE(VRD8_Send(&d, words.data(), int(words.size()), 1000), int(words.size()));
        QCOMPARE(VRD8_DACStart(&d), VRD8_OK);
    }
    QCOMPARE(VRD8_Close(&d), VRD8_OK);
    const int count = int(std::size(loads));
    QTRY_VERIFY_WITH_TIMEOUT(countRecordings(records.path()) >= count, 20000);
    const QList<Recording> recordings = readRecordings(records.path());
    for (int i = 0; i < count; ++i) {
        const Load& load = loads[i];
        const Recording& r = recordings[i];
        const QString where = QString("load %1").arg(i + 1);
        QCOMPARE(r.underruns, qint64(0));
        QVERIFY2(r.tracks.size() == 2, qPrintable(where));
        const RecordedTrack& sine = r.tracks[0];
        const double scale = load.divider ? 0.1 : 1.0;
        QVERIFY2(std::fabs(sine.frequency - r.dacFrequency / load.period) < 1e-5,
                 qPrintable(where + QString(": %1 Hz").arg(sine.frequency, 0, 'f', 6)));
        QVERIFY2(std::fabs(sine.max - 4.0 * scale) < 1e-3 && std::fabs(sine.mean - scale) < 1e-3,
                 qPrintable(where + QString(": max %1 V mean %2 V").arg(sine.max).arg(sine.mean)));
        QCOMPARE(r.tracks[1].frequency, 0.0);
    }
    QVERIFY(std::fabs(recordings[4].dacFrequency - 200000.0) < 1e-6);
}

QTEST_MAIN(TestCratesimService)
#include "tst_cratesim_service.moc"
