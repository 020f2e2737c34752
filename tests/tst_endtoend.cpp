// The whole program end to end: the real main window (offscreen) finds the simulated crates, makes
// the first VRD8 current (crate "VRT-0001", slot 2, eight outputs) and runs it in its module
// thread; the user sets channels up through the widgets, picks the mode and presses "Старт"; the
// service records what every output put out. Each scenario then closes the program, which must
// leave 0 V on every output.
//
// Every output is held against what the user typed, not against what the window shows
// afterwards: levels against the typed millivolts, frequencies against the plain reading of the
// fitting rules applied to the typed values (support/plainpattern), and a stream against zero
// underruns (only logged under a sanitizer, where time means nothing).
#include "support/plainpattern.h"
#include "support/programwindow.h"
#include "support/realtime.h"
#include "support/recording.h"

#include <QSettings>
#include <QVector>
#include <QtTest>

#include <cmath>

namespace {

enum class Kind
{
    AC,
    DC,
    CustomSine,
    CustomPulse
};

// One channel of a scenario, as the user enters it: millivolts (RMS for AC, the level for DC;
// amplitude for the custom shapes) and hertz, on the low (1:10 divider) or the high range.
struct Channel
{
    int number;
    Kind kind;
    bool high;
    int millivolts;
    int hertz;
    int offsetMillivolts; // custom shapes only
};

using Scenario = QVector<Channel>;

// One DAC code step at the output.
double codeStep(bool divider)
{
    return (divider ? 1.0 : 10.0) / 32767.0;
}

// Mean and RMS over the samples from the first to the last rising crossing of the half-way
// level: a whole number of periods of a periodic track (the streamed samples end anywhere).
struct Figures
{
    double mean = 0.0;
    double rms = 0.0;
};

Figures wholePeriods(const RecordedTrack& track)
{
    const QVector<float>& v = track.volts;
    const double middle = 0.5 * (track.min + track.max);
    const double rearm = middle - 0.1 * (track.max - track.min);
    int first = -1;
    int last = -1;
    bool armed = false;
    for (int i = 1; i < v.size(); ++i) {
        if (v[i] < rearm)
            armed = true;
        if (armed && v[i - 1] < middle && v[i] >= middle) {
            if (first < 0)
                first = i;
            last = i;
            armed = false;
        }
    }
    if (first < 0 || last <= first) {
        first = 0;
        last = v.size();
    }
    Figures f;
    double sum = 0.0;
    double squares = 0.0;
    for (int i = first; i < last; ++i) {
        sum += v[i];
        squares += double(v[i]) * v[i];
    }
    const int n = qMax(1, last - first);
    f.mean = sum / n;
    f.rms = std::sqrt(squares / n);
    return f;
}

// The largest step between neighbouring samples.
double largestStep(const QVector<float>& v)
{
    double largest = 0.0;
    for (int i = 1; i < v.size(); ++i)
        largest = qMax(largest, double(qAbs(v[i] - v[i - 1])));
    return largest;
}

QString kindText(Kind kind)
{
    switch (kind) {
    case Kind::AC:
        return QStringLiteral("AC");
    case Kind::DC:
        return QStringLiteral("DC");
    default:
        return QStringLiteral("Особый");
    }
}

bool periodic(Kind kind)
{
    return kind != Kind::DC;
}

// The record the typed settings of a channel stand for; an output the scenario does not use
// carries 0 V (it completes the channel table).
CustomSignal typedRecord(const Scenario& channels, int output)
{
    CustomSignal record;
    record.channel = output;
    record.shape = Line;
    for (const Channel& c : channels) {
        if (c.number != output)
            continue;
        const double v = c.millivolts / 1000.0;
        switch (c.kind) {
        case Kind::AC:
            record.shape = Sine;
            record.amplitude = v * 1.4142135623730951;
            record.frequency = c.hertz;
            break;
        case Kind::DC:
            record.offset = v;
            break;
        case Kind::CustomSine:
        case Kind::CustomPulse:
            record.shape = c.kind == Kind::CustomSine ? Sine : Pulse;
            record.amplitude = v;
            record.frequency = c.hertz;
            record.offset = c.offsetMillivolts / 1000.0;
            break;
        }
    }
    return record;
}

// The frequency of every track of a generation by the plain fitting of the typed values, in the
// generation's channel-table order.
QVector<double> plainFrequencies(const Recording& run, const Scenario& channels, bool cyclic)
{
    QList<CustomSignal> typed;
    for (const RecordedTrack& track : run.tracks)
        typed.append(typedRecord(channels, track.output));
    return PlainPattern::compute(typed, run.dacFrequency, cyclic).frequencies;
}

} // namespace

Q_DECLARE_METATYPE(Scenario)

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void scenario_data();
    void scenario();
    void restartsKeepTheOutput();

private:
    void setUpChannel(ProgramWindow& w, const Channel& c);
};

void TestEndToEnd::scenario_data()
{
    QTest::addColumn<bool>("cyclic");
    QTest::addColumn<Scenario>("channels");

    // Frequencies are mostly not a whole divisor of the DAC rate, so the fitting moves them and
    // the boxes show the fitted values.
    using K = Kind;
    QTest::newRow("cyclic, 1 channel") << true << Scenario{{1, K::AC, true, 1500, 1234, 0}};
    QTest::newRow("cyclic, 2 channels")
        << true << Scenario{{1, K::DC, false, -700, 0, 0}, {2, K::AC, false, 500, 777, 0}};
    QTest::newRow("cyclic, 4 channels") << true
                                        << Scenario{{1, K::AC, true, 5000, 50, 0},
                                                    {3, K::DC, true, 7500, 0, 0},
                                                    {6, K::CustomPulse, true, 2000, 125, -500},
                                                    {8, K::AC, false, 300, 9999, 0}};
    QTest::newRow("cyclic, 8 channels") << true
                                        << Scenario{{1, K::AC, false, 700, 1001, 0},
                                                    {2, K::AC, true, 7000, 313, 0},
                                                    {3, K::DC, false, 1000, 0, 0},
                                                    {4, K::DC, true, -10000, 0, 0},
                                                    {5, K::CustomSine, true, 3000, 2100, 1500},
                                                    {6, K::AC, true, 100, 3000, 0},
                                                    {7, K::CustomPulse, false, 400, 250, 300},
                                                    {8, K::DC, false, -250, 0, 0}};
    QTest::newRow("streaming, 1 channel") << false << Scenario{{1, K::AC, false, 650, 12345, 0}};
    // Short periods: the stream has to keep far ahead of the DAC.
    QTest::newRow("streaming, 1 channel at 10 kHz")
        << false << Scenario{{1, K::AC, true, 1000, 10000, 0}};
    QTest::newRow("streaming, 2 channels")
        << false << Scenario{{2, K::DC, true, 3000, 0, 0}, {5, K::AC, true, 2000, 2501, 0}};
    QTest::newRow("streaming, 4 channels") << false
                                           << Scenario{{1, K::AC, true, 4000, 440, 0},
                                                       {2, K::CustomPulse, true, 5000, 125, -2000},
                                                       {4, K::AC, false, 200, 20001, 0},
                                                       {7, K::DC, false, -900, 0, 0}};
    QTest::newRow("streaming, 8 channels") << false
                                           << Scenario{{1, K::AC, true, 1000, 60, 0},
                                                       {2, K::AC, false, 350, 7777, 0},
                                                       {3, K::DC, true, 9000, 0, 0},
                                                       {4, K::CustomSine, false, 400, 999, -300},
                                                       {5, K::DC, false, -1, 0, 0},
                                                       {6, K::AC, true, 2500, 3100, 0},
                                                       {7, K::CustomPulse, true, 1500, 250, 0},
                                                       {8, K::AC, false, 50, 3, 0}};
}

// One channel's controls as the user sets them: kind, range, then the values, each waited for
// as the user would see it before going on.
void TestEndToEnd::setUpChannel(ProgramWindow& w, const Channel& c)
{
    const int n = c.number;
    w.select(w.type(n), kindText(c.kind));
    if (c.kind == Kind::AC || c.kind == Kind::DC) {
        QTRY_COMPARE(w.voltage(n)->minimum(), c.kind == Kind::AC ? 0 : -10000);
        const QString range = c.kind == Kind::AC
                                  ? (c.high ? QStringLiteral("7 В") : QStringLiteral("0.7 В"))
                                  : (c.high ? QStringLiteral("10 В") : QStringLiteral("1 В"));
        w.select(w.range(n), range);
        const int maximum = c.kind == Kind::AC ? (c.high ? 7000 : 700) : (c.high ? 10000 : 1000);
        QTRY_COMPARE(w.voltage(n)->maximum(), maximum);
        w.typeInto(w.voltage(n), QString::number(c.millivolts));
        QTRY_COMPARE(w.voltage(n)->value(), c.millivolts);
        if (c.kind == Kind::AC) {
            w.typeInto(w.frequency(n), QString::number(c.hertz));
            QTRY_COMPARE(w.frequency(n)->value(), double(c.hertz));
        }
        return;
    }
    // A custom channel: the generator opens once it shows the channel's record.
    QTRY_VERIFY(w.customGroup()->isEnabled());
    QTRY_COMPARE(w.group(n)->styleSheet(), QStringLiteral("QGroupBox { font-weight: bold; } "));
    // Its own, untouched record: a person types once the generator shows it, not into the
    // previous custom channel's values still on show.
    QTRY_COMPARE(w.customShape()->currentText(), QStringLiteral("Синус"));
    QTRY_COMPARE(w.customAmplitude()->value(), 0);
    QTRY_COMPARE(w.customFrequency()->value(), 1.0);
    QTRY_COMPARE(w.customOffset()->value(), 0);
    w.select(w.range(n), c.high ? QStringLiteral("7 В") : QStringLiteral("0.7 В"));
    QTRY_COMPARE(w.range(n)->currentText(),
                 c.high ? QStringLiteral("7 В") : QStringLiteral("0.7 В"));
    w.select(w.customShape(),
             c.kind == Kind::CustomSine ? QStringLiteral("Синус") : QStringLiteral("Импульс"));
    w.typeInto(w.customAmplitude(), QString::number(c.millivolts));
    w.typeInto(w.customFrequency(), QString::number(c.hertz));
    w.typeInto(w.customOffset(), QString::number(c.offsetMillivolts));
    QTRY_COMPARE(w.customAmplitude()->value(), c.millivolts);
    QTRY_COMPARE(w.customFrequency()->value(), double(c.hertz));
    QTRY_COMPARE(w.customOffset()->value(), c.offsetMillivolts);
}

void TestEndToEnd::scenario()
{
    QFETCH(bool, cyclic);
    QFETCH(Scenario, channels);

    bool custom = false;
    for (const Channel& c : channels)
        custom = custom || !(c.kind == Kind::AC || c.kind == Kind::DC);
    ProgramWindow w(custom);
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    // The hardware search opened and closed each of the three VRD8s once: three 0 V generations.
    QTRY_COMPARE_WITH_TIMEOUT(w.recordingCount(), 3, 20000);

    // Channels on first (more channels lower the frequency limit), then off what is not wanted.
    for (const Channel& c : channels)
        if (!w.group(c.number)->isChecked())
            w.clickGroup(c.number);
    bool channelOneWanted = false;
    for (const Channel& c : channels)
        channelOneWanted = channelOneWanted || c.number == 1;
    if (!channelOneWanted)
        w.clickGroup(1);
    for (int n = 1; n <= 8; ++n) {
        bool wanted = false;
        for (const Channel& c : channels)
            wanted = wanted || c.number == n;
        QTRY_COMPARE(w.group(n)->isChecked(), wanted);
    }
    for (const Channel& c : channels)
        setUpChannel(w, c);
    w.select(w.mode(),
             cyclic ? QStringLiteral("Циклический автогенератор") : QStringLiteral("Потоковый"));

    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);
    if (!cyclic) {
        // A stretch of streaming: the sender keeps the module fed meanwhile.
        QTest::qWait(1500);
    }
    QVERIFY(w.generating());
    // What each AC box shows once the set-up has shown the fitted frequencies.
    const int decimals = w.frequency(1)->decimals();
    QMap<int, double> shownFrequency;
    for (const Channel& c : channels)
        if (c.kind == Kind::AC)
            shownFrequency[c.number] = w.frequency(c.number)->value();

    // Closing the program stops the generation (recorded), then zeroes every output (recorded).
    w.rig.close();
    QTRY_COMPARE_WITH_TIMEOUT(w.recordingCount(), 5, 30000);
    const QList<Recording> recorded = w.recordings();
    const Recording& run = recorded.at(3);
    const Recording& zero = recorded.at(4);

    QCOMPARE(run.mode, cyclic ? QStringLiteral("ring") : QStringLiteral("stream"));
    QCOMPARE(run.tracks.size(), channels.size());
    QVERIFY(run.dacFrequency > 0);
    if (!cyclic)
        VERIFY_NO_UNDERRUNS(run.underruns);
    const QVector<double> plain = plainFrequencies(run, channels, cyclic);
    QCOMPARE(plain.size(), run.tracks.size());
    for (const Channel& c : channels) {
        const RecordedTrack* track = nullptr;
        double expectedFrequency = 0.0;
        for (int i = 0; i < run.tracks.size(); ++i)
            if (run.tracks.at(i).output == c.number) {
                track = &run.tracks.at(i);
                expectedFrequency = plain.at(i);
            }
        QVERIFY2(track != nullptr, qPrintable(QStringLiteral("output %1").arg(c.number)));
        const bool divider = !c.high;
        QCOMPARE(track->divider, divider);
        const double step = codeStep(divider);
        const double v = c.millivolts / 1000.0;
        const double offset = c.offsetMillivolts / 1000.0;
        const Figures whole = cyclic ? Figures{track->mean, track->rms} : wholePeriods(*track);
        const QString figures =
            QStringLiteral("output %1: min %2 max %3 mean %4 rms %5 frequency %6 (%7 samples)")
                .arg(c.number)
                .arg(track->min, 0, 'f', 6)
                .arg(track->max, 0, 'f', 6)
                .arg(whole.mean, 0, 'f', 6)
                .arg(whole.rms, 0, 'f', 6)
                .arg(track->frequency, 0, 'f', 4)
                .arg(track->volts.size());
        if (!cyclic) // the stream ran for a while: well over the first block
            QVERIFY2(track->volts.size() >= 0.25 * run.dacFrequency, qPrintable(figures));
        switch (c.kind) {
        case Kind::DC:
            QVERIFY2(qAbs(track->min - v) <= step && qAbs(track->max - v) <= step,
                     qPrintable(figures));
            break;
        case Kind::AC:
            QVERIFY2(qAbs(whole.rms - v) <= step, qPrintable(figures));
            QVERIFY2(qAbs(whole.mean) <= step, qPrintable(figures));
            break;
        case Kind::CustomSine:
            QVERIFY2(qAbs(whole.mean - offset) <= step, qPrintable(figures));
            QVERIFY2(qAbs(whole.rms - std::sqrt(offset * offset + v * v / 2.0)) <= step,
                     qPrintable(figures));
            break;
        case Kind::CustomPulse:
            QVERIFY2(qAbs(track->min - offset) <= step && qAbs(track->max - (v + offset)) <= step,
                     qPrintable(figures));
            break;
        }
        if (periodic(c.kind)) {
            // The output runs at the fitting of the typed frequency; the box shows that, to its
            // decimals.
            QVERIFY2(
                sameFrequency(track->frequency, expectedFrequency),
                qPrintable(figures +
                           QStringLiteral(", plain fitting %1").arg(expectedFrequency, 0, 'f', 6)));
            if (c.kind == Kind::AC) {
                const double scale = std::pow(10.0, decimals);
                QCOMPARE(shownFrequency.value(c.number),
                         std::round(expectedFrequency * scale) / scale);
            }
        }
        if (c.kind == Kind::AC || c.kind == Kind::CustomSine) {
            // One continuous sine across blocks, chunks and repetitions: no step larger than the
            // steepest slope allows.
            const double amplitude = c.kind == Kind::AC ? v * std::sqrt(2.0) : v;
            const double slope = 2.0 * M_PI * track->frequency * amplitude / run.dacFrequency;
            QVERIFY2(largestStep(track->volts) <= slope + 2.0 * step,
                     qPrintable(figures + QStringLiteral(", largest step %1, slope %2")
                                              .arg(largestStep(track->volts))
                                              .arg(slope)));
        }
    }

    // The close sequence's 0 V on all eight outputs is the last generation.
    QCOMPARE(zero.mode, QStringLiteral("ring"));
    QCOMPARE(zero.tracks.size(), 8);
    for (int i = 0; i < zero.tracks.size(); ++i) {
        QCOMPARE(zero.tracks.at(i).output, i + 1);
        QCOMPARE(zero.tracks.at(i).min, 0.0);
        QCOMPARE(zero.tracks.at(i).max, 0.0);
    }
}

// Enter in one channel's box restarts generation with every channel as the user left it: the
// other channels' output does not move, however often it restarts. The frequencies are typed
// with either decimal separator; none of them fits whole periods within the ring buffer, so the
// boxes show fitted values that are not the typed ones.
void TestEndToEnd::restartsKeepTheOutput()
{
    ProgramWindow w(false);
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QTRY_COMPARE_WITH_TIMEOUT(w.recordingCount(), 3, 20000); // the hardware search's 0 V
    w.enableChannels({2, 3});
    const QStringList typedHertz = {QStringLiteral("1234,5"), QStringLiteral("777.7"),
                                    QStringLiteral("20000")};
    for (int n = 1; n <= 3; ++n) {
        w.select(w.range(n), QStringLiteral("7 В"));
        QTRY_COMPARE(w.voltage(n)->maximum(), 7000);
        w.typeInto(w.voltage(n), QStringLiteral("1000"));
        w.typeInto(w.frequency(n), typedHertz.at(n - 1));
    }
    const QVector<double> hertz = {1234.5, 777.7, 20000.0}; // what the typed texts mean
    for (int n = 1; n <= 3; ++n)
        QTRY_COMPARE(w.frequency(n)->value(), hertz.at(n - 1));

    // Started, then Enter on channel 2's and channel 3's voltage in turn: three generations.
    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);
    QVector<QVector<int>> millivolts = {{1000, 1000, 1000}};
    for (int n : {2, 3}) {
        const int before = w.starts();
        const int mv = 500 * (n + 1);
        w.typeInto(w.voltage(n), QString::number(mv));
        QTest::keyClick(w.voltage(n), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(w.starts(), before + 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);
        QVector<int> now = millivolts.last();
        now[n - 1] = mv;
        millivolts.append(now);
    }
    const Recording last = w.stopAndRecord();
    QVERIFY(!last.tracks.isEmpty());

    const QList<Recording> all = w.recordings();
    QCOMPARE(all.size(), 3 + 3);
    for (int g = 0; g < 3; ++g) {
        const Recording& run = all.at(3 + g);
        Scenario typed;
        for (int n = 1; n <= 3; ++n)
            typed.append({n, Kind::AC, true, millivolts.at(g).at(n - 1), 0, 0});
        QList<CustomSignal> list;
        for (const RecordedTrack& track : run.tracks) {
            CustomSignal record = typedRecord(typed, track.output);
            if (track.output >= 1 && track.output <= 3)
                record.frequency = hertz.at(track.output - 1);
            list.append(record);
        }
        const QVector<double> plain =
            PlainPattern::compute(list, run.dacFrequency, true).frequencies;
        QCOMPARE(run.tracks.size(), 4);
        for (int i = 0; i < run.tracks.size(); ++i) {
            const RecordedTrack& track = run.tracks.at(i);
            if (track.output > 3)
                continue;
            const double v = millivolts.at(g).at(track.output - 1) / 1000.0;
            const QString figures =
                QStringLiteral("generation %1, output %2: rms %3 (typed %4 V), frequency %5 "
                               "(plain fitting of the typed %6 Hz: %7)")
                    .arg(g + 1)
                    .arg(track.output)
                    .arg(track.rms, 0, 'f', 6)
                    .arg(v)
                    .arg(track.frequency, 0, 'f', 6)
                    .arg(list.at(i).frequency)
                    .arg(plain.at(i), 0, 'f', 6);
            QVERIFY2(qAbs(track.rms - v) <= 3 * codeStep(false), qPrintable(figures));
            QVERIFY2(sameFrequency(track.frequency, plain.at(i)), qPrintable(figures));
        }
    }
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
