// A phase per channel in the real program (offscreen main window, simulated service recording):
// the phases typed into "Фаза" of custom channels play as typed, judged by the recordings: the
// rising midpoint of every track against track 1's is the typed phase (less the shape's own
// place of its rising midpoint) within 360° / (samples per period), the same at every one of 20
// starts (Enter in the phase box restarts), cyclic and streaming; cratesim-measure's phase
// column says the same of the tracks' tones.
#include "support/meter.h"
#include "support/programwindow.h"
#include "support/realtime.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <cmath>

#ifndef CRATESIM_MEASURE_EXECUTABLE
#define CRATESIM_MEASURE_EXECUTABLE ""
#endif

namespace {

// One custom channel as the user enters it, on the high range.
struct Phased
{
    int number;
    int shape;       // SignalShape
    QString degrees; // as typed into "Фаза"
};
using Channels = QVector<Phased>;

const QStringList shapeTexts = {QStringLiteral("Синус"), QStringLiteral("Треугольник"),
                                QStringLiteral("Пила"), QStringLiteral("Импульс")};

double typedDegrees(const Phased& c)
{
    return QString(c.degrees).replace(',', '.').toDouble();
}

// Where a shape's rising midpoint lies in its period at phase 0, in degrees (the guide).
double risingMidpoint(int shape)
{
    return shape == Triangle ? 90.0 : shape == Saw ? 180.0 : 0.0;
}

// Where a shape's fundamental stands at phase 0, as the phase of a sine (the guide).
double fundamental(int shape)
{
    return shape == Triangle ? 270.0 : shape == Saw ? 180.0 : 0.0;
}

// -180 < result <= 180.
double wrapped(double degrees)
{
    double d = std::fmod(degrees, 360.0);
    if (d > 180.0)
        d -= 360.0;
    if (d <= -180.0)
        d += 360.0;
    return d;
}

// The moments (in samples) a track rises through the middle of its swing, interpolated
// linearly; at most the first count.
QVector<double> risingMidpoints(const QVector<float>& volts, int count)
{
    float low = volts.isEmpty() ? 0.0f : volts.first(), high = low;
    for (float v : volts) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const double middle = (double(low) + double(high)) / 2.0;
    QVector<double> moments;
    for (int i = 1; i < volts.size() && moments.size() < count; ++i) {
        const double a = volts.at(i - 1), b = volts.at(i);
        if (a < middle && b >= middle)
            moments.append(i - 1 + (middle - a) / (b - a));
    }
    return moments;
}

// How far track is ahead of reference, in degrees of a period of period samples: the mean over
// the reference's rising midpoints of the nearest of the track's, wrapped around expected.
double leadOf(const QVector<double>& reference, const QVector<double>& track, double period,
              double expected)
{
    double sum = 0.0;
    for (double t1 : reference) {
        double nearest = track.first();
        for (double t : track)
            if (std::fabs(t - t1) < std::fabs(nearest - t1))
                nearest = t;
        sum += wrapped((t1 - nearest) / period * 360.0 - expected);
    }
    return expected + sum / reference.size();
}

// The tracks of the channels' outputs, in the channels' order (the channel table orders the
// tracks its own way).
QVector<RecordedTrack> tracksOf(const Recording& run, const Channels& channels)
{
    QVector<RecordedTrack> tracks;
    for (const Phased& c : channels)
        for (const RecordedTrack& track : run.tracks)
            if (track.output == c.number)
                tracks.append(track);
    return tracks;
}

// The meter's phase column of every track, from its JSON; empty if it failed.
QVector<double> measuredPhases(const Recording& run)
{
    QVector<double> phases;
    for (const QJsonValue& track : meterTracks(run))
        phases.append(track.toObject().value("phase").toDouble(-1.0));
    return phases;
}

} // namespace

Q_DECLARE_METATYPE(Channels)

class TestPhases : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void phasesPlayAsTyped_data();
    void phasesPlayAsTyped();
};

void TestPhases::initTestCase()
{
    if (QString(CRATESIM_MEASURE_EXECUTABLE).isEmpty())
        QSKIP("built against a vendor's crate libraries: no simulated crate system to test");
}

void TestPhases::phasesPlayAsTyped_data()
{
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<QString>("hertz"); // of every channel, as typed
    QTest::addColumn<Channels>("channels");
    QTest::newRow("sine, cosine and three phases, cyclic")
        << false << QStringLiteral("1000")
        << Channels{{1, Sine, "0"}, {2, Sine, "90"}, {3, Sine, "120"}, {4, Sine, "240"}};
    QTest::newRow("every ramp beside a sine, cyclic")
        << false << QStringLiteral("777,7")
        << Channels{{1, Sine, "0"}, {2, Triangle, "45,5"}, {3, Saw, "300"}, {4, Triangle, "359.9"}};
    QTest::newRow("pulses, cyclic")
        << false << QStringLiteral("1234.567")
        << Channels{{1, Pulse, "10"}, {2, Pulse, "100.1"}, {3, Pulse, "0"}, {4, Pulse, "200,2"}};
    QTest::newRow("sines and ramps, streaming")
        << true << QStringLiteral("123.456")
        << Channels{{1, Sine, "0"}, {2, Sine, "0.1"}, {3, Saw, "180"}, {4, Triangle, "270"}};
    QTest::newRow("pulses, streaming")
        << true << QStringLiteral("5000")
        << Channels{{1, Pulse, "0"}, {2, Pulse, "180"}, {3, Pulse, "33.3"}, {4, Pulse, "359.9"}};
}

void TestPhases::phasesPlayAsTyped()
{
    QFETCH(bool, streaming);
    QFETCH(QString, hertz);
    QFETCH(Channels, channels);
    ProgramWindow w(true);
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QTRY_COMPARE_WITH_TIMEOUT(w.recordingCount(), 3, 20000); // the hardware search's 0 V
    for (const Phased& c : channels)
        if (!w.group(c.number)->isChecked())
            w.clickGroup(c.number);
    if (streaming)
        w.select(w.mode(), QStringLiteral("Потоковый"));
    for (const Phased& c : channels) {
        QTRY_VERIFY(w.group(c.number)->isChecked());
        w.select(w.type(c.number), QStringLiteral("Особый"));
        QTRY_VERIFY(w.customGroup()->isEnabled());
        QTRY_COMPARE(w.group(c.number)->styleSheet(),
                     QStringLiteral("QGroupBox { font-weight: bold; } "));
        w.select(w.range(c.number), QStringLiteral("7 В"));
        w.select(w.customShape(), shapeTexts.at(c.shape));
        w.typeInto(w.customAmplitude(), QStringLiteral("2000"));
        w.typeInto(w.customFrequency(), hertz);
        w.typeInto(w.customOffset(),
                   c.shape == Sine ? QStringLiteral("0") : QStringLiteral("-1000"));
        w.typeInto(w.customPhase(), c.degrees);
        QTRY_COMPARE(w.customPhase()->value(), typedDegrees(c));
        QTRY_COMPARE(w.customAmplitude()->value(), 2000);
    }

    // 20 starts: "Старт", then Enter in the phase box of the last channel 19 times.
    const int before = w.recordingCount();
    constexpr int starts = 20;
    QVERIFY(w.startGenerating());
    for (int start = 2; start <= starts; ++start) {
        // The service keeps a bounded backlog of recordings to write: one start's at a time.
        QTRY_VERIFY_WITH_TIMEOUT(w.everythingRecorded(), 60000);
        const int begun = w.starts();
        QTest::keyClick(w.customPhase(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(w.starts(), begun + 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);
    }
    QVERIFY(!w.stopAndRecord().tracks.isEmpty());
    const QList<Recording> runs = w.recordings().mid(before);
    QCOMPARE(runs.size(), starts);

    QVector<double> firstLeads;
    for (int g = 0; g < runs.size(); ++g) {
        const Recording& run = runs.at(g);
        QCOMPARE(run.mode, streaming ? QStringLiteral("stream") : QStringLiteral("ring"));
        if (streaming)
            VERIFY_NO_UNDERRUNS(run.underruns);
        const QVector<RecordedTrack> tracks = tracksOf(run, channels);
        QCOMPARE(tracks.size(), channels.size());
        const RecordedTrack& first = tracks.first();
        const double period = run.dacFrequency / first.frequency; // samples
        const QVector<double> reference = risingMidpoints(first.volts, 200);
        QVERIFY2(
            reference.size() >= 3,
            qPrintable(
                QStringLiteral("start %1: %2 periods recorded").arg(g + 1).arg(reference.size())));
        QVector<double> leads;
        for (int i = 1; i < channels.size(); ++i) {
            const RecordedTrack& track = tracks.at(i);
            const Phased& c = channels.at(i);
            const double asked =
                typedDegrees(c) - risingMidpoint(c.shape) -
                (typedDegrees(channels.first()) - risingMidpoint(channels.first().shape));
            const double lead = leadOf(reference, risingMidpoints(track.volts, 400), period, asked);
            leads.append(lead);
            const QString figures =
                QStringLiteral("start %1, output %2: rising midpoint %3° ahead of output %4, "
                               "asked %5° ± %6°")
                    .arg(g + 1)
                    .arg(track.output)
                    .arg(lead, 0, 'f', 4)
                    .arg(first.output)
                    .arg(asked, 0, 'f', 4)
                    .arg(360.0 / period, 0, 'f', 4);
            if (g == 0)
                qInfo("%s", qPrintable(figures));
            QVERIFY2(std::fabs(wrapped(lead - asked)) <= 360.0 / period, qPrintable(figures));
            if (g > 0)
                QVERIFY2(std::fabs(lead - firstLeads.at(i - 1)) <= 1e-6,
                         qPrintable(figures + QStringLiteral(", at the first start %1°")
                                                  .arg(firstLeads.at(i - 1), 0, 'f', 6)));
        }
        if (g == 0)
            firstLeads = leads;
    }

    // The meter's phase column: the tones stand as far apart as the typed phases say.
    const Recording& run = runs.first();
    const QVector<double> all = measuredPhases(run);
    QCOMPARE(all.size(), run.tracks.size());
    // The meter's column is ahead of its track 1: here ahead of the first channel's track.
    QVector<double> phases;
    for (const Phased& c : channels)
        for (int t = 0; t < run.tracks.size(); ++t)
            if (run.tracks.at(t).output == c.number)
                phases.append(all.at(t) - all.at(0));
    QCOMPARE(phases.size(), channels.size());
    const double period = run.dacFrequency / tracksOf(run, channels).first().frequency;
    for (int i = 1; i < channels.size(); ++i) {
        const Phased& c = channels.at(i);
        const double asked = typedDegrees(c) + fundamental(c.shape) -
                             (typedDegrees(channels.first()) + fundamental(channels.first().shape));
        const QString figures = QStringLiteral("output %1: tone %2° ahead, asked %3°")
                                    .arg(c.number)
                                    .arg(phases.at(i), 0, 'f', 4)
                                    .arg(asked, 0, 'f', 4);
        qInfo("%s", qPrintable(figures));
        QVERIFY2(std::fabs(wrapped(phases.at(i) - asked)) <= 360.0 / period, qPrintable(figures));
    }
}

QTEST_MAIN(TestPhases)
#include "tst_phases.moc"
