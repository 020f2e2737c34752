// What the simulated VRD8 puts out, as its recordings show it: ring mode repeats the pattern
// exactly, streaming keeps the received order, waits for room and counts underruns.
#include "support/crateservice.h"
#include "support/moduledescriptor.h"
#include "support/realtime.h"
#include "support/recording.h"
#include "vrd8api.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Polls every 20 ms until the directory holds count recordings, for at most 30 s, and qWait keeps
// Qt's event loop running meanwhile. A timeout isn't reported: the caller gets whatever is there,
// so each caller compares the size before it indexes the list.
QList<Recording> waitForRecordings(const QString& dir, int count)
{
    QElapsedTimer timer;
    timer.start();
    while (countRecordings(dir) < count && timer.elapsed() < 30000)
        QTest::qWait(20);
    return readRecordings(dir);
}

} // namespace

// Each test starts a service of its own, and those that read recordings give it a fresh directory,
// so a count of recordings covers that test alone. The directory is declared before the service,
// so it is destroyed after it.
class TestCratesimOutput : public QObject
{
    Q_OBJECT
private slots:
    // A QSKIP here makes Qt Test skip all the tests of the class, so none of them tries to start a
    // service that was not built.
    void initTestCase()
    {
#ifndef CRATESIM_EXECUTABLE
        QSKIP("built against a vendor's crate libraries: no simulated crate system to test");
#endif
    }
    void dacFrequency_data();
    void dacFrequency();
    void ringRecordingEqualsPattern();
    void ringPatternHeldAcrossStarts();
    void ringSendWithInvalidWordKeepsNothing_data();
    void ringSendWithInvalidWordKeepsNothing();
    void largestSendInOneCall();
    void streamingBackPressure();
    void streamingUnderrun();
};

// Compares every recorded sample with the pattern sent, clamped to the range of its path. The stop
// is requested right after the start, yet about 10 ms must be recorded: 1250 frames at 125 kHz, or
// five passes of the pattern.
void TestCratesimOutput::ringRecordingEqualsPattern()
{
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start("[service]\nrecord-seconds = 0.01\n[crate VRT-0001]\n[slot 2]\n",
                          records.path()));
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    // Direct and divider paths, each once within and once beyond its limit.
    QCOMPARE(module.configure({1, -2, 3, -4}), VRD8_OK);
    // Full scale in volts: 10 V on a direct output, 1 V through the divider, which a negative
    // output number selects.
    const double limit[4] = {10.0, 1.0, 10.0, 1.0};
    // With the 0.1 V offset the peaks are 7.1, 0.9, 12.6 and 1.8 V, so tracks 3 and 4 exceed their
    // limits.
    const double amplitude[4] = {7.0, 0.8, 12.5, 1.7};
    const int frames = 250;
    std::vector<double> volts(4 * frames);
    // Words are interleaved: all channels of frame 0, then those of frame 1. Channel c makes c + 1
    // whole cycles in 250 frames, so the end of the pattern joins its beginning without a jump.
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < 4; ++c)
            volts[4 * f + c] = amplitude[c] * std::sin(2 * M_PI * f * (c + 1) / frames) + 0.1;
    const std::vector<uint32_t> words = module.words(volts);
    QCOMPARE(module.send(words), int(words.size()));
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    QCOMPARE(VRD8_DACStopRequest(&module.d), VRD8_OK);
    QCOMPARE(VRD8_DACStopResponseWait(&module.d, 0), VRD8_OK);

    const QList<Recording> recordings = waitForRecordings(records.path(), 1);
    QCOMPARE(recordings.size(), 1);
    const Recording& r = recordings[0];
    QCOMPARE(r.mode, QString("ring"));
    QCOMPARE(r.wordsReceived, qint64(words.size()));
    QCOMPARE(r.dacFrequency, 125000.0);
    QCOMPARE(r.tracks.size(), 4);
    for (int c = 0; c < 4; ++c) {
        const RecordedTrack& track = r.tracks[c];
        QCOMPARE(track.output, c + 1);
        QCOMPARE(track.divider, c % 2 == 1);
        // The pattern repeated a whole number of times, for about 10 ms.
        QVERIFY(track.volts.size() >= frames && track.volts.size() % frames == 0);
        QVERIFY(track.volts.size() >= 1250);
        // One DAC code, about 0.31 mV direct and 0.031 mV through the divider: the most that
        // rounding may cost.
        const double step = limit[c] / 32767;
        for (int i = 0; i < track.volts.size(); ++i) {
            const double expected = std::clamp(volts[4 * (i % frames) + c], -limit[c], limit[c]);
            if (std::fabs(track.volts[i] - expected) > step)
                QFAIL(qPrintable(QString("track %1 sample %2: %3 V, expected %4 V")
                                     .arg(c + 1)
                                     .arg(i)
                                     .arg(track.volts[i])
                                     .arg(expected)));
        }
        QVERIFY(track.max <= limit[c] + step);
        QVERIFY(track.min >= -limit[c] - step);
        // This value is a frequency in hertz: 500, 1000, 1500 and 2000 for the four tracks.
        // Clipping flattens the peaks of tracks 3 and 4 but leaves their frequency as it was.
        const double period = 125000.0 * (c + 1) / frames;
        QVERIFY2(std::fabs(track.frequency - period) < 0.01 * period,
                 qPrintable(QString::number(track.frequency)));
    }
    // The crest falls between samples, at frame 62.5, so the highest sample is about 7.0994 V;
    // hence the wider tolerance.
    QVERIFY(std::fabs(r.tracks[0].max - 7.1) < 0.01);
    QVERIFY(std::fabs(r.tracks[2].max - 10.0) < 0.001); // saturated
    QVERIFY(std::fabs(r.tracks[3].min + 1.0) < 0.001);  // saturated
}

void TestCratesimOutput::ringPatternHeldAcrossStarts()
{
    // The module keeps the words it holds through a start and a stop: started again it plays
    // them again; words sent then are added for the next start without changing what the
    // generation before played; a configuration empties it.
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start("[service]\nrecord-seconds = 0.01\n[crate VRT-0001]\n[slot 2]\n",
                          records.path()));
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.configure({1}), VRD8_OK);
    // The three blocks differ in level and length, so a recording shows which of them were played
    // and in what order.
    const std::vector<double> a(100, 1.0), b(50, -2.0), c(30, 0.5);
    // One complete generation, which leaves one recording. It waits for the stop to finish, so
    // that the next send or start meets a stopped module.
    auto play = [&] {
        return VRD8_DACStart(&module.d) == VRD8_OK && VRD8_DACStopRequest(&module.d) == VRD8_OK &&
               VRD8_DACStopResponseWait(&module.d, 0) == VRD8_OK;
    };
    QCOMPARE(module.send(module.words(a)), 100);
    QVERIFY(play());
    QVERIFY(play());
    QCOMPARE(module.send(module.words(b)), 50);
    QVERIFY(play());
    QCOMPARE(module.configure({1}), VRD8_OK);
    QCOMPARE(module.send(module.words(c)), 30);
    QVERIFY(play());

    std::vector<double> ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    // What each of the four generations should repeat: a twice, then a followed by b (150 words),
    // then c alone because the second configure() dropped the rest.
    const std::vector<std::vector<double>> played{a, a, ab, c};
    const QList<Recording> recordings = waitForRecordings(records.path(), 4);
    QCOMPARE(recordings.size(), 4);
    for (int g = 0; g < 4; ++g) {
        // value(0) yields an empty track if none was recorded, so the size check below fails with
        // a message instead of an index running out of range.
        const QVector<float>& volts = recordings[g].tracks.value(0).volts;
        const std::vector<double>& pattern = played[size_t(g)];
        QVERIFY2(volts.size() >= int(pattern.size()) && volts.size() % pattern.size() == 0,
                 qPrintable(QString("generation %1: %2 samples").arg(g).arg(volts.size())));
        for (int i = 0; i < volts.size(); ++i)
            QVERIFY2(std::fabs(volts[i] - pattern[size_t(i) % pattern.size()]) < 1e-3,
                     qPrintable(QString("generation %1, sample %2").arg(g).arg(i)));
    }
}

// The bad word sits at the start, inside and at the very end of the call, so a check of only the
// first part of a long send would be caught. With one channel configured, 1 << 16 addresses a
// second one that does not exist; 0x8000 is one code below the lowest valid, -32767.
void TestCratesimOutput::ringSendWithInvalidWordKeepsNothing_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<uint32_t>("invalid");
    QTest::newRow("first word, bit 19") << 0 << (1u << 19);
    QTest::newRow("middle of the 3rd frame, 2nd channel") << 2 * 65536 + 30000 << (1u << 16);
    QTest::newRow("last word, code -32768") << 200000 - 1 << 0x8000u;
}

void TestCratesimOutput::ringSendWithInvalidWordKeepsNothing()
{
    // A call of four frames with one invalid word is refused, and the ring plays the calls
    // before and after it as if it had never been made.
    QFETCH(int, at);
    QFETCH(uint32_t, invalid);
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start("[service]\nrecord-seconds = 0.01\n[crate VRT-0001]\n[slot 2]\n",
                          records.path()));
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.configure({1}), VRD8_OK);
    const std::vector<double> a(100, 1.0), c(50, 0.5);
    QCOMPARE(module.send(module.words(a)), 100);
    // 200000 words make three full frames of 65536 and a fourth of 3392. Their level, -2 V, occurs
    // in neither a nor c, so any word kept from this call would show in the recording.
    std::vector<uint32_t> refused = module.words(std::vector<double>(200000, -2.0));
    refused[size_t(at)] = invalid;
    QCOMPARE(module.send(refused), VRD8_E_ARGUMENT);
    QCOMPARE(module.send(module.words(c)), 50);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    QCOMPARE(VRD8_DACStopRequest(&module.d), VRD8_OK);
    QCOMPARE(VRD8_DACStopResponseWait(&module.d, 0), VRD8_OK);

    const QList<Recording> recordings = waitForRecordings(records.path(), 1);
    QCOMPARE(recordings.size(), 1);
    // 150 words: the refused call must not be counted either.
    QCOMPARE(recordings[0].wordsReceived, qint64(a.size() + c.size()));
    std::vector<double> pattern = a;
    pattern.insert(pattern.end(), c.begin(), c.end());
    const QVector<float>& volts = recordings[0].tracks.value(0).volts;
    QVERIFY2(volts.size() >= int(pattern.size()) && volts.size() % pattern.size() == 0,
             qPrintable(QString::number(volts.size())));
    for (int i = 0; i < volts.size(); ++i)
        QVERIFY2(std::fabs(volts[i] - pattern[size_t(i) % pattern.size()]) < 1e-3,
                 qPrintable(QString("sample %1: %2 V").arg(i).arg(volts[i])));
}

// Sends 2096895 words in a single call and samples the recording at chosen places. A pass lasts
// about 4.2 s at 500 kHz, and the module is closed right after the start, so the recording must
// still hold at least one whole pass.
void TestCratesimOutput::largestSendInOneCall()
{
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start(QString(), records.path()));
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.configure({1}), VRD8_OK);
    const int count = 2096895;
    std::vector<double> volts(count);
    // A sawtooth from -5 V to 4.99 V in 10 mV steps. Neighbours differ by far more than the 0.31
    // mV tolerance, so a slip of one sample is noticed.
    for (int i = 0; i < count; ++i)
        volts[i] = (i % 1000) * 0.01 - 5.0;
    const std::vector<uint32_t> words = module.words(volts);
    QCOMPARE(module.send(words), count);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    QCOMPARE(VRD8_Close(&module.d), VRD8_OK); // close stops the output
    const QList<Recording> recordings = waitForRecordings(records.path(), 1);
    QCOMPARE(recordings.size(), 1);
    QCOMPARE(recordings[0].wordsReceived, qint64(count));
    const QVector<float>& track = recordings[0].tracks[0].volts;
    QVERIFY(track.size() >= count);
    // Both ends, the middle and the samples around 65536, where one frame of words ends and the
    // next begins.
    for (int i : {0, 1, 65535, 65536, 65537, count / 2, count - 1})
        QVERIFY(std::fabs(track[i] - volts[i]) <= 10.0 / 32767);
}

// Shows that a send to a full stream buffer waits for its timeout and then returns the number of
// words taken, which may be fewer than asked or zero, and is no error.
void TestCratesimOutput::streamingBackPressure()
{
    CrateService service;
    QVERIFY(service.start());
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.configure({1, 2}, 60, false), VRD8_OK);
    // 2096894 words, which with the 258 accepted below fill the buffer at 2097152.
    const std::vector<uint32_t> words = module.words(ModuleDescriptor::sines(2, 2096894 / 2, 1.0));
    QCOMPARE(module.send(words), int(words.size()));
    // Not started: the buffer has room for 258 more words only, and no more comes.
    const std::vector<uint32_t> more = module.words(ModuleDescriptor::sines(2, 500, 1.0));
    QElapsedTimer timer;
    timer.start();
    // Of 1000 words 258 are taken, which is 129 whole frames of two channels, so the block sent
    // later starts on the first channel again.
    QCOMPARE(module.send(more, 300), 258);
    // Slightly under the 300 ms asked for, to allow for timer granularity.
    QVERIFY(timer.elapsed() >= 290);
    QVERIFY(timer.elapsed() < 300 + VRD8_CALL_TIMEOUT_MS);
    QCOMPARE(module.send(more, 0), 0);
    // Running: the DAC makes room at 500 000 words/s, so the send goes through in full.
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    const std::vector<uint32_t> block = module.words(ModuleDescriptor::sines(2, 50000, 1.0));
    // 100000 words need about 0.2 s of playing to find room, well within the 2 s allowed.
    QCOMPARE(module.send(block, 2000), int(block.size()));
    QCOMPARE(VRD8_DACStopRequest(&module.d), VRD8_OK);
    QCOMPARE(VRD8_DACStopResponseWait(&module.d, 0), VRD8_OK);
}

// Lets a stream run dry once, then resumes it, and checks that the recording holds both blocks in
// full with nothing inserted between them.
void TestCratesimOutput::streamingUnderrun()
{
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start(QString(), records.path()));
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.configure({-3, 6}, 60, false), VRD8_OK);
    const std::vector<double> first = ModuleDescriptor::sines(2, 10000, 0.9); // 40 ms
    // The last argument starts the sines at frame 10000, where the first block ended, so the phase
    // runs on across the gap.
    const std::vector<double> second =
        ModuleDescriptor::sines(2, 500000, 0.9, 10000); // 2 s, continues the first
    QCOMPARE(module.send(module.words(first)), 20000);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    // The second block must wait until the underrun is logged; sent earlier it could arrive in
    // time and leave no gap.
    QTRY_VERIFY_WITH_TIMEOUT(service.log().contains("underrun"), 10000);
    QCOMPARE(module.send(module.words(second)), 1000000);
    QCOMPARE(VRD8_DACStopRequest(&module.d), VRD8_OK);
    QCOMPARE(VRD8_DACStopResponseWait(&module.d, 0), VRD8_OK);

    const QList<Recording> recordings = waitForRecordings(records.path(), 1);
    QCOMPARE(recordings.size(), 1);
    const Recording& r = recordings[0];
    QCOMPARE(r.mode, QString("stream"));
    // Where timing is not dependable, as under a sanitizer, the stream may run dry more often, so
    // only the lower bound holds.
    if (realTimeFigures())
        QCOMPARE(r.underruns, qint64(1));
    else
        QVERIFY(r.underruns >= 1);
    QCOMPARE(r.wordsReceived, qint64(1020000));
    // The samples in the order the module received them: the first block, then the second.
    QCOMPARE(r.tracks.size(), 2);
    for (int c = 0; c < 2; ++c) {
        const QVector<float>& track = r.tracks[c].volts;
        // 10000 + 500000 frames: the gap adds no samples, and the words still queued at the stop
        // request are played out.
        QCOMPARE(track.size(), 510000);
        const double step = (c == 0 ? 1.0 : 10.0) / 32767;
        for (int f = 0; f < track.size(); ++f) {
            // Frame 10000 is the first of the second block, so it maps to second[c].
            const double expected = f < 10000 ? first[2 * f + c] : second[2 * (f - 10000) + c];
            if (std::fabs(track[f] - expected) > step)
                QFAIL(qPrintable(QString("track %1 frame %2").arg(c + 1).arg(f)));
        }
    }
    QVERIFY(std::fabs(r.tracks[0].frequency - 250000.0 / 100) < 0.5);
}

// The divider sets a total word rate that the channels share: 60 gives 500000 words/s, or 62500
// per output for eight. Divider 0 gives 31250, a quarter of which is 7812.5, a rate that is not a
// whole number.
void TestCratesimOutput::dacFrequency_data()
{
    QTest::addColumn<int>("divider");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("frequency");
    QTest::newRow("60, 1 channel") << 60 << 1 << 500000.0;
    QTest::newRow("60, 2 channels") << 60 << 2 << 250000.0;
    QTest::newRow("60, 8 channels") << 60 << 8 << 62500.0;
    QTest::newRow("54, 1 channel") << 54 << 1 << 200000.0;
    QTest::newRow("0, 4 channels") << 0 << 4 << 7812.5;
}

// Checks the rate twice: as configure() leaves it in the descriptor, and as the service records it
// for a real generation.
void TestCratesimOutput::dacFrequency()
{
    QFETCH(int, divider);
    QFETCH(int, channels);
    QFETCH(double, frequency);
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start(QString(), records.path()));
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    std::vector<int> outputs(channels);
    for (int i = 0; i < channels; ++i)
        outputs[i] = i + 1;
    QCOMPARE(module.configure(outputs, divider), VRD8_OK);
    QCOMPARE(double(module.d.dacFrequency), frequency);
    // The module runs at that rate too: the recording says so.
    QCOMPARE(module.send(module.words(ModuleDescriptor::sines(channels, 400, 1.0))),
             400 * channels);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    // No wait for the stop response is needed, since the recording is awaited next.
    QCOMPARE(VRD8_DACStopRequest(&module.d), VRD8_OK);
    const QList<Recording> recordings = waitForRecordings(records.path(), 1);
    QCOMPARE(recordings.size(), 1);
    QCOMPARE(recordings[0].dacFrequency, frequency);
    QCOMPARE(recordings[0].divider, divider);
    QCOMPARE(recordings[0].tracks.size(), channels);
}

QTEST_MAIN(TestCratesimOutput)
#include "tst_cratesim_output.moc"
