// The client libraries against the real simulated service over loopback.
#include "support/crateservice.h"
#include "support/recording.h"
#include "vrd8api.h"
#include "vrtapi.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <vector>

namespace {

constexpr uint32_t kLocalhost = 0x7F000001;
constexpr uint16_t kProgramPort = 11111; // replaced by VRT_SERVICE_PORT

} // namespace

class TestCratesimLibraries : public QObject
{
    Q_OBJECT
private slots:
    void listsDefaultCrates();
    void ringRecordingEqualsPattern();
};

void TestCratesimLibraries::listsDefaultCrates()
{
    CrateService service;
    QVERIFY(service.start());
    TVRT control;
    VRT_Init(&control);
    QCOMPARE(VRT_OpenSvcControl(&control, kLocalhost, kProgramPort), VRT_OK);
    char crates[VRT_MAX_CRATES][VRT_SERIAL_SIZE] = {};
    QCOMPARE(VRT_GetCrates(&control, crates), VRT_OK);
    QCOMPARE(QString(crates[0]), QString("VRT-0001"));
    QCOMPARE(QString(crates[1]), QString("VRT-0002"));
    QCOMPARE(crates[2][0], '\0');
    TVRT crate;
    VRT_Init(&crate);
    QCOMPARE(VRT_OpenCrate(&crate, kLocalhost, kProgramPort, 0, "VRT-0001"), VRT_OK);
    uint16_t modules[VRT_MAX_SLOTS] = {};
    QCOMPARE(VRT_GetCrateModules(&crate, modules), VRT_OK);
    QCOMPARE(modules[1], uint16_t(0x2222));
    QCOMPARE(modules[4], uint16_t(0x2222));
    QCOMPARE(modules[6], uint16_t(0x2222));
    QVERIFY(modules[0] != 0 && modules[0] != 0x2222);
    QCOMPARE(VRT_Close(&crate), VRT_OK);
    QCOMPARE(VRT_Close(&control), VRT_OK);
}

void TestCratesimLibraries::ringRecordingEqualsPattern()
{
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start(QString(), records.path()));
    TVRD8 d;
    VRD8_Init(&d);
    QCOMPARE(VRD8_Open(&d, kLocalhost, kProgramPort, "VRT-0001", 2), VRD8_OK);
    QCOMPARE(int(d.moduleChannelCount), 8);
    d.channelTable[0] = VRD8_CreateLChannel(1, false);
    d.channelTable[1] = VRD8_CreateLChannel(4, true);
    d.channelCount = 2;
    d.frequencyDivider = 60;
    d.configFlag1 = 1;
    d.ringMode = 1;
    QCOMPARE(VRD8_Config(&d), VRD8_OK);
    QCOMPARE(d.dacFrequency, 250000.0f);
    const int frames = 500;
    std::vector<double> volts(2 * frames);
    for (int i = 0; i < frames; ++i) {
        volts[2 * i] = 7.0 * std::sin(2 * M_PI * i / 250.0);
        volts[2 * i + 1] = 0.5 * std::sin(2 * M_PI * i / 500.0);
    }
    std::vector<uint32_t> words(volts.size());
    QCOMPARE(VRD8_ProcessData(&d, volts.data(), words.data(), int(words.size()), 1), VRD8_OK);
    QCOMPARE(VRD8_Send(&d, words.data(), int(words.size()), 1000), int(words.size()));
    QCOMPARE(VRD8_DACStart(&d), VRD8_OK);
    QCOMPARE(VRD8_DACStopRequest(&d), VRD8_OK);
    QCOMPARE(VRD8_DACStopResponseWait(&d, 0), VRD8_OK);
    QCOMPARE(VRD8_Close(&d), VRD8_OK);

    QList<Recording> recordings;
    QTRY_COMPARE_WITH_TIMEOUT((recordings = readRecordings(records.path())).size(), 1, 10000);
    const Recording& r = recordings.first();
    QCOMPARE(r.mode, QString("ring"));
    QCOMPARE(r.tracks.size(), 2);
    QCOMPARE(r.tracks[0].output, 1);
    QVERIFY(!r.tracks[0].divider);
    QCOMPARE(r.tracks[1].output, 4);
    QVERIFY(r.tracks[1].divider);
    QVERIFY(r.tracks[0].volts.size() >= frames);
    for (int i = 0; i < r.tracks[0].volts.size(); ++i) {
        QVERIFY(std::fabs(r.tracks[0].volts[i] - volts[2 * (i % frames)]) <= 10.0 / 32767);
        QVERIFY(std::fabs(r.tracks[1].volts[i] - volts[2 * (i % frames) + 1]) <= 1.0 / 32767);
    }
    QVERIFY(std::fabs(r.tracks[0].frequency - 1000.0) < 0.5);
    QVERIFY(std::fabs(r.tracks[1].frequency - 500.0) < 0.5);
}

QTEST_MAIN(TestCratesimLibraries)
#include "tst_cratesim_libraries.moc"
