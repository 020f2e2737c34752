// The service as a process: configuration errors, clean stop, recordings across restarts, its
// event log, and the measuring command on what it recorded.
#include "support/crateservice.h"
#include "support/recording.h"
#include "vrd8api.h"
#include "vrtapi.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <vector>

#ifdef CRATESIM_EXECUTABLE
constexpr bool kSimulated = true;
#else
constexpr bool kSimulated = false;
#define CRATESIM_EXECUTABLE ""
#endif
#ifndef CRATESIM_MEASURE_EXECUTABLE
#define CRATESIM_MEASURE_EXECUTABLE ""
#endif

namespace {

constexpr uint32_t kLocalhost = 0x7F000001;
constexpr uint16_t kProgramPort = 11111;

// Opens slot 2 of VRT-0001, configures one direct and one divider channel in the given mode,
// sends frames of a 1 kHz sine (at 250 kHz per channel) and starts the output.
bool startSine(TVRD8& d, bool ring, int frames = 2500)
{
    VRD8_Init(&d);
    if (VRD8_Open(&d, kLocalhost, kProgramPort, "VRT-0001", 2) != VRD8_OK)
        return false;
    d.channelTable[0] = VRD8_CreateLChannel(1, false);
    d.channelTable[1] = VRD8_CreateLChannel(2, true);
    d.channelCount = 2;
    d.frequencyDivider = 60;
    d.configFlag1 = 1;
    d.ringMode = ring ? 1 : 0;
    if (VRD8_Config(&d) != VRD8_OK)
        return false;
    std::vector<double> volts(2 * size_t(frames));
    for (int f = 0; f < frames; ++f) {
        volts[2 * f] = 3.0 * std::sin(2 * M_PI * f / 250.0) + 1.0;
        volts[2 * f + 1] = 0.5;
    }
    std::vector<uint32_t> words(volts.size());
    return VRD8_ProcessData(&d, volts.data(), words.data(), int(words.size()), 1) == VRD8_OK &&
           VRD8_Send(&d, words.data(), int(words.size()), 1000) == int(words.size()) &&
           VRD8_DACStart(&d) == VRD8_OK;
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
    void stopsCleanlyAndRecords();
    void logsEveryEvent();
    void measuresRecording();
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
    file.close();
    QProcess process;
    process.start(CRATESIM_EXECUTABLE, {"--port", "0", "--config", path});
    QVERIFY(process.waitForFinished(10000));
    QVERIFY(process.exitCode() != 0);
    // Nothing was listening: no port line.
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    const QString error = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(error.contains(QString("%1:%2: ").arg(path).arg(line)), qPrintable(error));

    CrateService service;
    QVERIFY(!service.start(text));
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
    QVERIFY(startSine(streaming, false, 250000));
    // SIGTERM with clients connected and an output running: the running generation is recorded
    // and the service exits once every thread has ended.
    service.stop();
    QVERIFY(service.log().contains("stopped"));
    QList<Recording> recordings = readRecordings(records.path());
    QCOMPARE(recordings.size(), 1);
    QCOMPARE(recordings[0].mode, QString("stream"));
    QCOMPARE(recordings[0].wordsReceived, qint64(500000));
    QVERIFY(VRD8_IsOpened(&streaming) != 0);
    QVERIFY(VRT_IsOpened(&control) != 0);

    // A restarted service numbers on after the recordings already in the folder.
    QVERIFY(service.restart());
    TVRD8 ring;
    QVERIFY(startSine(ring, true));
    QCOMPARE(VRD8_Close(&ring), VRD8_OK);
    QTRY_COMPARE(countRecordings(records.path()), 2);
    recordings = readRecordings(records.path());
    QCOMPARE(recordings[1].mode, QString("ring"));
    QVERIFY(recordings[1].wavPath.endsWith("gen-000002.wav"));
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

void TestCratesimService::measuresRecording()
{
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start(QString(), records.path()));
    TVRD8 d;
    QVERIFY(startSine(d, true));
    QCOMPARE(VRD8_Close(&d), VRD8_OK);
    QTRY_COMPARE(countRecordings(records.path()), 1);
    const QList<Recording> recordings = readRecordings(records.path());
    const Recording& r = recordings[0];

    QProcess measure;
    measure.start(CRATESIM_MEASURE_EXECUTABLE, {r.wavPath});
    QVERIFY(measure.waitForFinished(10000));
    QCOMPARE(measure.exitCode(), 0);
    const QString output = QString::fromUtf8(measure.readAllStandardOutput());
    const QRegularExpression line(
        "track (\\d) min (\\S+) max (\\S+) mean (\\S+) rms (\\S+) frequency (\\S+)");
    QRegularExpressionMatchIterator matches = line.globalMatch(output);
    int tracks = 0;
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        const RecordedTrack& track = r.tracks[m.captured(1).toInt() - 1];
        QCOMPARE(m.captured(2).toDouble(), track.min);
        QCOMPARE(m.captured(3).toDouble(), track.max);
        QCOMPARE(m.captured(4).toDouble(), track.mean);
        QCOMPARE(m.captured(5).toDouble(), track.rms);
        QCOMPARE(m.captured(6).toDouble(), track.frequency);
        ++tracks;
    }
    QCOMPARE(tracks, 2);
    // Like a multimeter: 3 V amplitude around 1 V at 1 kHz; 0.5 V steady through the divider.
    const RecordedTrack& sine = r.tracks[0];
    QVERIFY(std::fabs(sine.min + 2.0) < 1e-3 && std::fabs(sine.max - 4.0) < 1e-3);
    QVERIFY(std::fabs(sine.mean - 1.0) < 1e-3);
    QVERIFY(std::fabs(sine.rms - std::sqrt(1.0 + 4.5)) < 1e-3);
    QVERIFY(std::fabs(sine.frequency - 1000.0) < 0.01);
    const RecordedTrack& level = r.tracks[1];
    QVERIFY(std::fabs(level.mean - 0.5) < 1e-4 && std::fabs(level.rms - 0.5) < 1e-4);
    QCOMPARE(level.frequency, 0.0);

    QProcess broken;
    broken.start(CRATESIM_MEASURE_EXECUTABLE, {records.filePath("gen-000001.txt")});
    QVERIFY(broken.waitForFinished(10000));
    QVERIFY(broken.exitCode() != 0);
    QVERIFY(!broken.readAllStandardError().isEmpty());
}

QTEST_MAIN(TestCratesimService)
#include "tst_cratesim_service.moc"
