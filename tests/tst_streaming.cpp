// Streaming as a test engineer uses it: every row of the table streams against the simulated
// service for TERVANE_STREAM_SECONDS (3 s unless set; scripts/streaming-table runs 10 s), and
// the module must never run dry (underruns 0 from start to stop) and must receive the pattern's
// samples in order, across transfer blocks and repetitions of the pattern.
#include "core/signalpattern.h"
#include "support/plainpattern.h"
#include "support/realtime.h"
#include "support/recording.h"
#include "support/senderrig.h"
#include "support/signalrecord.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(QList<CustomSignal>)

namespace {

double streamSeconds()
{
    bool ok = false;
    const double seconds = qEnvironmentVariable("TERVANE_STREAM_SECONDS").toDouble(&ok);
    if (ok && seconds > 0)
        return seconds;
    return realTimeFigures() ? 3.0 : 1.0; // under a sanitizer only the samples are judged
}

// n channels on outputs 1..n, each an AC sine at f (1 V RMS as typed: 1000 mV).
QList<CustomSignal> sines(int n, double f)
{
    QList<CustomSignal> list;
    for (int c = 1; c <= n; ++c)
        list.append(signalRecord(Sine, 1000 * 1.4142135623730951 / 1000, f, 0.0, c));
    return list;
}

// The highest frequency the channel controls allow with n channels on.
double highestFrequency(int n)
{
    return n == 1 ? 249999 : n == 2 ? 124999 : n <= 4 ? 62499 : 31249;
}

// Index of the first recorded sample that is not the plain evaluation's sample (i mod L) of
// that record as a direct output puts it out, -1 if all are: the expected samples computed
// without the program's own pattern code.
int firstPlainMismatch(const QVector<float>& recorded, const PlainPattern& plain, int record)
{
    const QVector<double>& samples = plain.samples.at(record);
    for (int i = 0; i < recorded.size(); ++i)
        if (std::fabs(recorded[i] - directOutputVolts(samples[i % samples.size()])) > 2e-6)
            return i;
    return -1;
}

} // namespace

class TestStreaming : public QObject
{
    Q_OBJECT

private slots:
    void gapless_data();
    void gapless();
};

void TestStreaming::gapless_data()
{
    QTest::addColumn<QList<CustomSignal>>("typed");
    for (const int n : {1, 2, 4, 8}) {
        const double rate = 500000.0 / n;
        for (const double f : {1.0, 50.0, 100.0, 1000.0, 10000.0, 100000.0, highestFrequency(n)}) {
            if (!(rate > 2 * f))
                continue;
            QTest::addRow("%d x %g Hz", n, f) << sines(n, f);
        }
    }
    QTest::newRow("1234.567 Hz") << sines(1, 1234.567);
    QTest::newRow("1001.818 Hz") << sines(1, 1001.818);
    QTest::newRow("1234.56 Hz") << sines(1, 1234.56);
    QTest::newRow("8 mixed") << QList<CustomSignal>{
        signalRecord(Sine, 1.414, 1000, 0, 1),   signalRecord(Line, 0, 0, 0.5, 2),
        signalRecord(Triangle, 2.0, 333, -1, 3), signalRecord(Saw, 1.5, 50, 0.25, 4),
        signalRecord(Pulse, 3.0, 2000, 0, 5),    signalRecord(Sine, 0.7, 1234.567, 0.1, 6),
        signalRecord(Line, 0, 0, -1.0, 7),       signalRecord(Sine, 5.0, 7, 0, 8)};
    QTest::newRow("4 mixed") << QList<CustomSignal>{
        signalRecord(Pulse, 1.0, 100, -0.5, 2), signalRecord(Sine, 2.0, 50, 0, 3),
        signalRecord(Line, 0, 0, 0.75, 6), signalRecord(Triangle, 4.0, 31249, 0, 8)};
}

void TestStreaming::gapless()
{
    QFETCH(QList<CustomSignal>, typed);
    const double seconds = streamSeconds();
    SenderRig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.configure(typed, false));
    const double rate = rig.descriptor.dacFrequency;
    const double wordRate = rate * typed.size();

    QVERIFY(rig.sender->prepareData(false) > 0);
    // The fitted frequencies are the reference's fitting of the typed values.
    const PlainPattern plain = PlainPattern::fit(typed, rate, false);
    for (int i = 0; i < typed.size(); ++i)
        if (typed[i].shape != Line)
            QCOMPARE(rig.list[i].frequency, plain.frequencies[i]);

    QElapsedTimer clock;
    QVERIFY(rig.sender->startSending());
    clock.start();
    // The sender stays ahead of the DAC, so the words it has handed over reach the words the
    // DAC has played by then.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sender->streamedWords() >= qint64(seconds * wordRate),
                             int(seconds * 1000) + 30000);
    while (clock.elapsed() < seconds * 1000)
        QTest::qWait(50);
    const double played = clock.elapsed() / 1000.0 * wordRate;
    QVERIFY(rig.sender->stopSending());

    const QList<Recording> recordings = rig.recordings(1);
    QCOMPARE(recordings.size(), 1);
    const Recording& stream = recordings[0];
    QCOMPARE(stream.mode, QStringLiteral("stream"));
    qInfo("%s: L %d, %lld words received, %.2f s ahead of the DAC at the stop; %lld underruns",
          QTest::currentDataTag(), int(rig.reference.length()),
          static_cast<long long>(stream.wordsReceived), (stream.wordsReceived - played) / wordRate,
          static_cast<long long>(stream.underruns));
    VERIFY_NO_UNDERRUNS(stream.underruns);
    QCOMPARE(stream.wordsReceived, rig.sender->streamedWords());
    QCOMPARE(stream.tracks.size(), typed.size());
    for (int t = 0; t < typed.size(); ++t) {
        QCOMPARE(stream.tracks[t].output, typed[t].channel);
        QCOMPARE(qint64(stream.tracks[t].volts.size()), stream.wordsReceived / typed.size());
        QCOMPARE(firstMismatch(stream.tracks[t].volts, rig.reference, t), -1);
    }
    // Where the pattern is short enough to evaluate plainly, the stream is held against that too.
    if (plain.length <= 1000000) {
        const PlainPattern evaluated = PlainPattern::compute(typed, rate, false);
        for (int t = 0; t < typed.size(); ++t)
            QCOMPARE(firstPlainMismatch(stream.tracks[t].volts, evaluated, t), -1);
    }
}

QTEST_GUILESS_MAIN(TestStreaming)
#include "tst_streaming.moc"
