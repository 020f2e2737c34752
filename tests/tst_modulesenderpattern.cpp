// The pattern computation of the data sender (SignalPattern) against a plain, literal evaluation
// of the pattern rules, and the sender's own checks that need no crate: the frequency divider and
// the frequency message. Nothing here streams to a module: a "streaming" case is a pattern laid
// out under the streaming mode's length limit. What a stream puts out, underruns included, is
// judged by tst_streaming and tst_modulesender against the service's recordings.
#include "core/modulesendervrd8.h"
#include "core/signalpattern.h"
#include "core/sinekernel.h"
#include "support/plainpattern.h"
#include "support/signalrecord.h"

#include <QMutex>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

// Largest difference between two sample tables, or infinity if their lengths differ.
double largestDifference(const QVector<double>& a, const QVector<double>& b)
{
    // Different lengths give infinity, which exceeds the 1e-9 the callers allow, so a wrong length
    // fails the same check as a wrong value. Returning here also keeps the loop from reading past
    // the end of b.
    if (a.size() != b.size())
        return INFINITY;
    double largest = 0.0;
    for (int i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::fabs(a[i] - b[i]));
    return largest;
}

// Compares the bytes of each double instead of using ==, so 0.0 and -0.0 count as different and a
// NaN equals itself. The size test has to come first: this form of std::equal takes b to be at
// least as long as a.
bool identical(const QVector<double>& a, const QVector<double>& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; });
}

// Every message of a test, by level.
class Messages
{
public:
    // Empties the lists before the handler goes in, so a test sees no texts left by the one
    // before. Declare it ahead of the code whose messages are wanted; a second object alive at the
    // same time would wipe what the first collected.
    Messages()
    {
        clear();
        previous = qInstallMessageHandler(&Messages::handle);
    }
    // Qt's message handler is global to the process, so the earlier one has to be put back, also
    // when a failed check leaves the test early.
    ~Messages() { qInstallMessageHandler(previous); }
    // The list is static because Qt calls the handler as a plain function, with no object to reach
    // a member through.
    static QStringList& criticals()
    {
        static QStringList list;
        return list;
    }
    static QStringList& warnings()
    {
        static QStringList list;
        return list;
    }
    void clear()
    {
        criticals().clear();
        warnings().clear();
    }

private:
    // Runs in place of the earlier handler and passes nothing on to it: texts of other levels are
    // dropped while a Messages object is alive.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtCriticalMsg)
            criticals().append(text);
        else if (type == QtWarningMsg)
            warnings().append(text);
    }
    QtMessageHandler previous;
};

} // namespace

// Lets QTest::addColumn and QFETCH carry a whole list of records as one table column. The macro
// has to stand outside the unnamed namespace, because it specialises a Qt template.
Q_DECLARE_METATYPE(QList<CustomSignal>)

class TestModuleSenderPattern : public QObject
{
    Q_OBJECT

private slots:
    void recordDefaults();
    void describedCases();
    void sawWithFractionalPeriod();
    void wholePeriodsUnchanged_data();
    void wholePeriodsUnchanged();
    void onlyConstantLevels();
    void streamingLength_data();
    void streamingLength();
    void rejectedFrequency_data();
    void rejectedFrequency();
    void againstPlainEvaluation_data();
    void againstPlainEvaluation();
    void phaseShiftsTheSamples_data();
    void phaseShiftsTheSamples();
    void phaseOfWholeTurns();
    void sameOnAnyThreadCount();
    void samePiecewise();
    void rebuildWritesTablesInPlace();
    void sineOverLongPhase();
    void periodCountSearch_data();
    void periodCountSearch();
    void commonLength_data();
    void commonLength();
    void exactFitting_data();
    void exactFitting();
    void exactFittingSweep();
    void frequencyDivider_data();
    void frequencyDivider();
    void frequencyMessageFromSender();
    void stopWhenNotRunning();
};

// Pins the numbers behind the shape and mode names, so that inserting or reordering an enumerator
// shows up here.
void TestModuleSenderPattern::recordDefaults()
{
    const CustomSignal s;
    QVERIFY(s.samples.isEmpty());
    QCOMPARE(int(Sine), 0);
    QCOMPARE(int(Triangle), 1);
    QCOMPARE(int(Saw), 2);
    QCOMPARE(int(Pulse), 3);
    QCOMPARE(int(Line), 4);
    QCOMPARE(int(GenerationMode::Cyclic), 0);
    QCOMPARE(int(GenerationMode::Streaming), 1);
}

// Lengths and period counts worked out by hand. build() also writes back into the records: the
// sample tables, and the frequency that the whole periods in the pattern really give. Each case
// therefore starts with its own list.
void TestModuleSenderPattern::describedCases()
{
    {
        // One 1000 Hz sine at 500 kHz: 500 samples, one period.
        QList<CustomSignal> list{signalRecord(Sine, 1.0, 1000)};
        SignalPattern pattern;
        QVERIFY(pattern.build(list, 500000, false));
        QCOMPARE(pattern.patternLengths(), QVector<int>{500});
        QCOMPARE(pattern.periodCounts(), QVector<int>{1});
        QCOMPARE(pattern.length(), 500);
        QCOMPARE(list[0].frequency, 1000.0);
    }
    {
        // 1000 Hz and 300 Hz at 250 kHz: the 300 Hz channel needs three periods (2500 samples).
        QList<CustomSignal> list{signalRecord(Sine, 1.0, 1000), signalRecord(Sine, 1.0, 300, 0, 2)};
        SignalPattern pattern;
        QVERIFY(pattern.build(list, 250000, true));
        // 250000 / 300 is 833.33 samples, so one period of the second channel does not end on a
        // sample, but three do, at 2500. The first channel's 250 samples fit into that ten times,
        // so 2500 serves both.
        QCOMPARE(pattern.patternLengths(), (QVector<int>{250, 2500}));
        QCOMPARE(pattern.length(), 2500);
        QCOMPARE(pattern.periodCounts(), (QVector<int>{10, 3}));
        QCOMPARE(list[0].frequency, 1000.0);
        QCOMPARE(list[1].frequency, 300.0);
        // One pass of the pattern lasts 2500 * 1000 / 250000 = 10 ms.
        QCOMPARE(std::ceil(pattern.length() * 1000 / 250000.0), 10.0);
    }
    {
        // 7 Hz at 500 kHz in cyclic mode: no whole length below the limit, so the last count
        // before it, 29 periods in 2071429 samples.
        QList<CustomSignal> list{signalRecord(Sine, 1.0, 7)};
        SignalPattern pattern;
        QVERIFY(pattern.build(list, 500000, true));
        // On paper 7 periods make exactly 500000 samples. But 500000 / 7 is rounded up slightly as
        // a double, and 7 times it comes out one step above 500000, so the exact comparison does
        // not see a whole number. The count then climbs until the next period would pass the
        // limit: 29 periods round to 2071429 samples, 30 would need 2142857.
        QCOMPARE(pattern.periodCounts(), QVector<int>{29});
        QCOMPARE(pattern.patternLengths(), QVector<int>{2071429});
        QCOMPARE(pattern.length(), 2071429);
        // The frequency follows from the rounded length: 14500000 / 2071429, about 1.4e-6 Hz below
        // the 7 Hz asked for.
        QCOMPARE(list[0].frequency, 500000 / (2071429 / 29.0));
        QVERIFY(std::fabs(list[0].frequency - 6.9999986) < 1e-6);
        QCOMPARE(int(std::ceil(pattern.length() * 1000 / 500000.0)), 4143);
    }
}

void TestModuleSenderPattern::sawWithFractionalPeriod()
{
    // 10 kHz saw at 25 kHz: 2.5 samples per period, two whole periods in 5 samples. Each sample
    // lies at its exact phase (i k mod L) / k: 0, 1, 2, 0.5 and 1.5 samples into its period, so
    // no period is cut short.
    const double A = 2.0;
    const double O = 0.25;
    QList<CustomSignal> list{signalRecord(Saw, A, 10000, O)};
    SignalPattern pattern;
    QVERIFY(pattern.build(list, 25000, true));
    QCOMPARE(pattern.periodCounts(), QVector<int>{2});
    QCOMPARE(pattern.length(), 5);
    QCOMPARE(list[0].frequency, 10000.0);
    const QVector<double> expected{O, (1 * A) / 2.5 + O, (2 * A) / 2.5 + O, (0.5 * A) / 2.5 + O,
                                   (1.5 * A) / 2.5 + O};
    QVERIFY2(largestDifference(list[0].samples, expected) <= 1e-12,
             qPrintable(QString::number(largestDifference(list[0].samples, expected))));
}

namespace {

// The period shapes as they were laid out period after period with the stride r = round(s) (and
// the second part from h = round(s / 2) on), for a whole s, where the stride is s itself.
QVector<double> stridePeriods(int shape, double A, double O, int s, int L)
{
    QVector<double> v(L, 0.0);
    const int h = int(std::round(0.5 * s));
    for (int S = 0; S < L; S += s)
        for (int P = 0; P < s && S + P < L; ++P) {
            if (shape == Triangle)
                v[S + P] = P < h ? ((A + A) * P) / s + O : (1 - P / double(s)) * (A + A) + O;
            else if (shape == Saw)
                v[S + P] = (P * A) / s + O;
            else
                v[S + P] = P < h ? A + O : O;
        }
    return v;
}

} // namespace

void TestModuleSenderPattern::wholePeriodsUnchanged_data()
{
    QTest::addColumn<QList<CustomSignal>>("list");
    QTest::addColumn<double>("dac");
    QTest::addColumn<bool>("cyclic");
    QTest::newRow("triangle, 5 samples (odd)")
        << QList<CustomSignal>{signalRecord(Triangle, 1.5, 100000, 0.1)} << 500000.0 << true;
    QTest::newRow("triangle, 4 samples")
        << QList<CustomSignal>{signalRecord(Triangle, 2.0, 125000, -0.5)} << 500000.0 << true;
    QTest::newRow("pulse, 3 samples")
        << QList<CustomSignal>{signalRecord(Pulse, 0.7, 1e6 / 3, -0.2)} << 1000000.0 << true;
    QTest::newRow("pulse and saw, 3 and 7 samples")
        << QList<CustomSignal>{signalRecord(Pulse, 1.0, 250000 / 3.0, 0.0),
                               signalRecord(Saw, 3.0, 250000 / 7.0, -1, 2)}
        << 250000.0 << true;
    QTest::newRow("four shapes, 125 to 10 samples")
        << QList<CustomSignal>{signalRecord(Sine, 1.0, 1000),
                               signalRecord(Triangle, 2.0, 2500, 0.5, 2),
                               signalRecord(Saw, 3.0, 5000, -1, 3),
                               signalRecord(Pulse, 0.5, 12500, 0, 4)}
        << 125000.0 << true;
    QTest::newRow("1 kHz shapes beside 1 Hz, eight channels")
        << QList<CustomSignal>{signalRecord(Sine, 1.0, 1),
                               signalRecord(Triangle, 1.0, 1250, 0, 2),
                               signalRecord(Saw, 1.0, 500, 0, 3),
                               signalRecord(Pulse, 1.0, 625, 0, 4),
                               signalRecord(Line, 0, 0, 0, 5),
                               signalRecord(Line, 0, 0, 0, 6),
                               signalRecord(Line, 0, 0, 0, 7),
                               signalRecord(Line, 0, 0, 0, 8)}
        << 62500.0 << true;
    QTest::newRow("slow shapes, computed sample by sample")
        << QList<CustomSignal>{signalRecord(Triangle, 1.0, 2.0, 0.5), signalRecord(Saw, 2.0, 1.0),
                               signalRecord(Pulse, 3.0, 4.0, -1.0)}
        << 500000.0 << false;
}

void TestModuleSenderPattern::wholePeriodsUnchanged()
{
    // Where a period is a whole number of samples, the exact phase is the index within the
    // period, and the samples are, bit for bit, those of periods laid one after the other.
    QFETCH(QList<CustomSignal>, list);
    QFETCH(double, dac);
    QFETCH(bool, cyclic);
    SignalPattern pattern;
    QVERIFY(pattern.build(list, dac, cyclic));
    int periodShapes = 0;
    for (int i = 0; i < list.size(); ++i) {
        const CustomSignal& record = list[i];
        if (record.shape == Sine || record.shape == Line)
            continue;
        const double s = pattern.periodLengths()[i];
        QVERIFY2(s == std::round(s), qPrintable(QString("record %1: %2 samples").arg(i).arg(s)));
        QVERIFY2(identical(record.samples, stridePeriods(record.shape, record.amplitude,
                                                         record.offset, int(s), pattern.length())),
                 qPrintable(QString("record %1 differs").arg(i)));
        ++periodShapes;
    }
    QVERIFY(periodShapes > 0);
}

void TestModuleSenderPattern::onlyConstantLevels()
{
    QList<CustomSignal> list{signalRecord(Line, 0, 0, 0.5), signalRecord(Line, 0, 0, -1.25, 2)};
    SignalPattern pattern;
    QVERIFY(pattern.build(list, 250000, true));
    // A level has no period, and each one gets a pattern of two samples. Its zero frequency is
    // accepted here, whereas the other shapes are refused with it.
    QCOMPARE(pattern.patternLengths(), (QVector<int>{2, 2}));
    QCOMPARE(pattern.length(), 2);
    QCOMPARE(list[0].samples, (QVector<double>{0.5, 0.5}));
    QCOMPARE(list[1].samples, (QVector<double>{-1.25, -1.25}));
    // A constant level leaves with about half the DAC rate as its frequency.
    QCOMPARE(list[0].frequency, 125000.0);
}

// 1/6 Hz takes 6 s a period, which at 500 kHz is 3000000 samples. The same rate in cyclic mode
// cuts a 7 Hz pattern off before 2142857.
void TestModuleSenderPattern::streamingLength_data()
{
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("dac");
    QTest::addColumn<int>("length");
    // Streaming allows patterns beyond the module's buffer: one channel, L = 3000000.
    QTest::newRow("3000000 samples") << 1.0 / 6 << 500000.0 << 3000000;
    QTest::newRow("one period") << 1000.0 << 500000.0 << 500;
}

void TestModuleSenderPattern::streamingLength()
{
    QFETCH(double, frequency);
    QFETCH(double, dac);
    QFETCH(int, length);
    QList<CustomSignal> list{signalRecord(Sine, 1.0, frequency)};
    SignalPattern pattern;
    QVERIFY(pattern.build(list, dac, false));
    QCOMPARE(pattern.length(), length);
    QCOMPARE(list[0].samples.size(), length);
}

// A frequency has to be above zero and strictly below half the rate. 31250 Hz at 62500 Hz leaves
// exactly two samples a period and is already refused.
void TestModuleSenderPattern::rejectedFrequency_data()
{
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("dac");
    QTest::newRow("200 kHz at 62.5 kHz") << 200000.0 << 62500.0;
    QTest::newRow("exactly half the rate") << 31250.0 << 62500.0;
    QTest::newRow("zero") << 0.0 << 62500.0;
    QTest::newRow("negative") << -5.0 << 62500.0;
}

// The bad record stands second, after a valid level, so failedSignal() has to name index 1 and
// cannot pass by being zero. A refused build leaves no partial result: the typed frequency stays,
// and even the valid record gets no samples.
void TestModuleSenderPattern::rejectedFrequency()
{
    QFETCH(double, frequency);
    QFETCH(double, dac);
    QList<CustomSignal> list{signalRecord(Line, 0, 0, 1.0),
                             signalRecord(Saw, 1.0, frequency, 0, 2)};
    const QList<CustomSignal> before = list;
    SignalPattern pattern;
    QVERIFY(!pattern.build(list, dac, true));
    QCOMPARE(pattern.failedSignal(), 1);
    QCOMPARE(list[1].frequency, before[1].frequency);
    QVERIFY(list[0].samples.isEmpty() && list[1].samples.isEmpty());
}

void TestModuleSenderPattern::againstPlainEvaluation_data()
{
    QTest::addColumn<QList<CustomSignal>>("list");
    QTest::addColumn<double>("dac");
    QTest::addColumn<bool>("cyclic");

    QTest::newRow("triangle, 71.4 samples per period")
        << QList<CustomSignal>{signalRecord(Triangle, 1.5, 7000, 0.1)} << 500000.0 << true;
    QTest::newRow("pulse, 2.4 samples per period")
        << QList<CustomSignal>{signalRecord(Pulse, 0.7, 10000, -0.2),
                               signalRecord(Line, 0, 0, 0.3, 2)}
        << 24000.0 << true;
    QTest::newRow("pulse, 2.6 samples per period")
        << QList<CustomSignal>{signalRecord(Pulse, 1.0, 1e6 / 2.6, 0.0)} << 1000000.0 << true;
    QTest::newRow("four shapes, 2 kHz apart")
        << QList<CustomSignal>{signalRecord(Sine, 1.0, 1000),
                               signalRecord(Triangle, 2.0, 3000, 0.5, 2),
                               signalRecord(Saw, 3.0, 5000, -1, 3),
                               signalRecord(Pulse, 0.5, 7000, 0, 4)}
        << 125000.0 << true;
    QTest::newRow("fractional frequencies, eight channels")
        << QList<CustomSignal>{signalRecord(Sine, 9.9, 333.333),
                               signalRecord(Sine, 0.5, 1234.567, 1),
                               signalRecord(Triangle, 1, 77.7),
                               signalRecord(Saw, 2, 4321.5),
                               signalRecord(Pulse, 3, 999.999, 0.1),
                               signalRecord(Line, 0, 0, -0.5),
                               signalRecord(Sine, 1, 31249),
                               signalRecord(Saw, 0.1, 1)}
        << 62500.0 << true;
    QTest::newRow("streaming, fractional sine")
        << QList<CustomSignal>{signalRecord(Sine, 7.07, 1234.567)} << 500000.0 << false;
    QTest::newRow("streaming, two channels, long pattern")
        << QList<CustomSignal>{signalRecord(Sine, 1.0, 3.0), signalRecord(Triangle, 1.0, 7.0, 0, 2)}
        << 250000.0 << false;
    QTest::newRow("search finds the common multiple")
        << QList<CustomSignal>{signalRecord(Sine, 1, 312.5),
                               signalRecord(Saw, 1, 62500 / 150.0, 0, 2),
                               signalRecord(Line, 0, 0, 1), signalRecord(Line, 0, 0, 2)}
        << 62500.0 << true;
    QTest::newRow("search finds the common multiple, two channels")
        << QList<CustomSignal>{signalRecord(Triangle, 1, 250000 / 1500.0),
                               signalRecord(Pulse, 1, 250000 / 2100.0, 0, 2)}
        << 250000.0 << true;
    QTest::newRow("search reaches the limit")
        << QList<CustomSignal>{signalRecord(Sine, 1, 62500 / 997.0),
                               signalRecord(Saw, 1, 62500 / 991.0),
                               signalRecord(Pulse, 1, 62500 / 983.0),
                               signalRecord(Line, 0, 0, 1),
                               signalRecord(Line, 0, 0, 2),
                               signalRecord(Line, 0, 0, 3),
                               signalRecord(Line, 0, 0, 4),
                               signalRecord(Triangle, 2, 62500 / 977.0)}
        << 62500.0 << true;
    QTest::newRow("doubling finds the length")
        << QList<CustomSignal>{signalRecord(Sine, 1, 1000), signalRecord(Saw, 1, 500, 0, 2),
                               signalRecord(Pulse, 1, 250), signalRecord(Line, 0, 0, 0)}
        << 125000.0 << true;
    QTest::newRow("sine close to half the rate")
        << QList<CustomSignal>{signalRecord(Sine, 1.0, 249999.0)} << 500000.0 << true;
    QTest::newRow("slow period shapes, computed sample by sample")
        << QList<CustomSignal>{signalRecord(Triangle, 1.0, 2.0, 0.5), signalRecord(Saw, 2.0, 1.0),
                               signalRecord(Pulse, 3.0, 3.0, -1.0)}
        << 500000.0 << false;
    QTest::newRow("slowest sine, largest phase")
        << QList<CustomSignal>{signalRecord(Sine, 10.0, 1.0)} << 500000.0 << true;
}

void TestModuleSenderPattern::againstPlainEvaluation()
{
    QFETCH(QList<CustomSignal>, list);
    QFETCH(double, dac);
    QFETCH(bool, cyclic);

    const PlainPattern plain = PlainPattern::compute(list, dac, cyclic);
    QVERIFY(plain.ok);
    SignalPattern pattern;
    QVERIFY(pattern.build(list, dac, cyclic));
    QCOMPARE(pattern.lengthLimit(), plain.limit);
    QCOMPARE(pattern.patternLengths(), plain.len);
    QCOMPARE(pattern.length(), plain.length);
    QCOMPARE(pattern.periodCounts(), plain.k);
    QCOMPARE(pattern.periodLengths(), plain.spp);
    for (int i = 0; i < list.size(); ++i) {
        QCOMPARE(list[i].frequency, plain.frequencies[i]);
        // A sine's kernel and a period shape's P / s (one product where s is not whole) may
        // differ from the literal formulas in the last bits; whole periods are bit for bit
        // (wholePeriodsUnchanged).
        const double s = pattern.periodLengths()[i];
        if (list[i].shape == Sine || (list[i].shape != Line && s != std::round(s))) {
            const double difference = largestDifference(list[i].samples, plain.samples[i]);
            QVERIFY2(difference <= 1e-9,
                     qPrintable(QString("record %1 differs by %2 V").arg(i).arg(difference)));
        } else {
            QVERIFY2(identical(list[i].samples, plain.samples[i]),
                     qPrintable(QString("record %1 not identical").arg(i)));
        }
    }
}

void TestModuleSenderPattern::phaseShiftsTheSamples_data()
{
    QTest::addColumn<QList<CustomSignal>>("list");
    QTest::addColumn<QVector<double>>("phases"); // degrees, per record
    QTest::addColumn<double>("dac");
    QTest::addColumn<bool>("cyclic");

    const QList<CustomSignal> shapes{
        signalRecord(Sine, 1.0, 1000),          signalRecord(Triangle, 2.0, 3000, 0.5, 2),
        signalRecord(Saw, 3.0, 777.7, -1, 3),   signalRecord(Pulse, 0.5, 1234.567, 0, 4),
        signalRecord(Sine, 0.5, 333.333, 0, 5), signalRecord(Line, 0, 0, 0.25, 6),
        signalRecord(Triangle, 1, 77.7, 0, 7),  signalRecord(Sine, 1, 31249, 0, 8)};
    const QVector<double> phases{90.0, 120.0, 240.0, 359.9, 0.1, 45.0, 180.0, 270.5};
    QTest::newRow("every shape, cyclic") << shapes << phases << 62500.0 << true;
    QTest::newRow("every shape, streaming") << shapes << phases << 62500.0 << false;
    QTest::newRow("three phases, whole periods")
        << QList<CustomSignal>{signalRecord(Sine, 1, 1000), signalRecord(Sine, 1, 1000, 0, 2),
                               signalRecord(Sine, 1, 1000, 0, 3)}
        << QVector<double>{0.0, 120.0, 240.0} << 125000.0 << true;
    QTest::newRow("slow period shapes, computed sample by sample")
        << QList<CustomSignal>{signalRecord(Triangle, 1.0, 2.0, 0.5), signalRecord(Saw, 2.0, 1.0),
                               signalRecord(Pulse, 3.0, 3.0, -1.0)}
        << QVector<double>{33.3, 200.0, 359.9} << 500000.0 << false;
}

// A phase moves a record's samples within the pattern and changes nothing else: its table is
// the table at phase 0 turned by the shift, bit for bit, the shift puts its samples the asked
// part of a period ahead to within half a step of its phases, the lengths, fits and the cyclic
// repeat stay, and the sender's pieces across the turn are the table's.
void TestModuleSenderPattern::phaseShiftsTheSamples()
{
    QFETCH(QList<CustomSignal>, list);
    QFETCH(QVector<double>, phases);
    QFETCH(double, dac);
    QFETCH(bool, cyclic);

    QList<CustomSignal> level = list;
    SignalPattern unshifted;
    QVERIFY(unshifted.build(level, dac, cyclic));
    QList<CustomSignal> shifted = list;
    for (int i = 0; i < shifted.size(); ++i)
        shifted[i].phase = phases.at(i);
    SignalPattern pattern;
    QVERIFY(pattern.build(shifted, dac, cyclic));
    QCOMPARE(pattern.length(), unshifted.length());
    QCOMPARE(pattern.periodCounts(), unshifted.periodCounts());
    QCOMPARE(pattern.repeatLength(), unshifted.repeatLength());
    const qint64 length = pattern.length();
    for (int i = 0; i < list.size(); ++i) {
        QCOMPARE(shifted[i].frequency, level[i].frequency);
        const qint64 k = pattern.periodCounts().at(i);
        const qint64 shift = SignalPattern::phaseShift(phases.at(i), k, length);
        const QString where =
            QString("record %1, %2°, shift %3").arg(i).arg(phases.at(i)).arg(shift);
        if (list[i].shape == Line) {
            QVERIFY2(identical(shifted[i].samples, level[i].samples), qPrintable(where));
            continue;
        }
        QVERIFY2(shift >= 0 && shift < length, qPrintable(where));
        const QVector<double> turned =
            level[i].samples.mid(int(shift)) + level[i].samples.mid(0, int(shift));
        QVERIFY2(identical(shifted[i].samples, turned), qPrintable(where));
        // Sample i stands at ((i * k) mod L) / L of a period; the run of L / gcd(k, L) samples
        // holds every step of the phases once.
        const double run = double(length / std::gcd(k, length));
        const double ahead = double((shift * k) % length) / double(length) * 360.0;
        double error = std::fabs(ahead - phases.at(i));
        error = std::min(error, 360.0 - error);
        QVERIFY2(error <= 180.0 / run + 1e-9,
                 qPrintable(where + QString(": %1° ahead").arg(ahead, 0, 'f', 4)));
        if (cyclic) {
            const int repeat = pattern.repeatLength();
            for (int x = repeat; x < int(length); ++x)
                if (std::memcmp(&shifted[i].samples[x], &shifted[i].samples[x - repeat],
                                sizeof(double)) != 0)
                    QFAIL(qPrintable(where + QString(": sample %1 breaks the repeat").arg(x)));
        }
        // Pieces across the turn, as the sender cuts its blocks.
        const qint64 from = std::max<qint64>(0, length - shift - 1000);
        const qint64 to = std::min<qint64>(length, from + 3000);
        QVector<double> pieces(int(to - from));
        for (qint64 begin = from; begin < to; begin += 7)
            pattern.samples(i, pieces.data() + (begin - from), begin, std::min(to, begin + 7));
        QVERIFY2(identical(pieces, shifted[i].samples.mid(int(from), int(to - from))),
                 qPrintable(where));
    }
}

// Whole turns either way are the same phase: the same shift.
void TestModuleSenderPattern::phaseOfWholeTurns()
{
    for (const auto& [k, length] : {std::pair<qint64, qint64>{6, 625}, {1, 125}, {3, 1000}}) {
        for (const double phase : {0.0, 45.5, 90.0, 200.2, 359.9}) {
            const qint64 shift = SignalPattern::phaseShift(phase, k, length);
            QCOMPARE(SignalPattern::phaseShift(phase + 360.0, k, length), shift);
            QCOMPARE(SignalPattern::phaseShift(phase - 720.0, k, length), shift);
        }
        QCOMPARE(SignalPattern::phaseShift(-90.0, k, length),
                 SignalPattern::phaseShift(270.0, k, length));
        QCOMPARE(SignalPattern::phaseShift(NAN, k, length), qint64(0));
    }
}

// One thread makes the reference, and every other count has to give the same bits, sines included,
// so a sample's value may not depend on where the work was split.
void TestModuleSenderPattern::sameOnAnyThreadCount()
{
    const QList<CustomSignal> list{
        signalRecord(Sine, 9.0, 1234.567), signalRecord(Triangle, 1, 77.7, 0, 2),
        signalRecord(Pulse, 3, 999.999, 0.1, 3), signalRecord(Saw, 2, 4321.5, 0, 4)};
    QList<CustomSignal> reference = list;
    QVERIFY(SignalPattern(1).build(reference, 125000, true));
    // Guards the test itself: a short pattern might say little about how the work is divided.
    QVERIFY(reference[0].samples.size() > 500000);
    for (int threads : {2, 3, 7, 16}) {
        // A fresh copy for each count, since build() has replaced the frequencies and tables in
        // the list used before.
        QList<CustomSignal> other = list;
        QVERIFY(SignalPattern(threads).build(other, 125000, true));
        for (int i = 0; i < list.size(); ++i)
            QVERIFY2(identical(other[i].samples, reference[i].samples),
                     qPrintable(QString("%1 threads, record %2").arg(threads).arg(i)));
    }
}

void TestModuleSenderPattern::samePiecewise()
{
    // The sender computes each transfer block from the laid-out pattern, cut wherever the block
    // and its chunks fall: every cut gives the whole table's values, bit for bit, for every kind
    // of source (sine kernel, laid-out periods, per-sample formula, level).
    const QList<CustomSignal> list{
        signalRecord(Sine, 9.0, 1234.567),        signalRecord(Triangle, 1, 77.7, 0, 2),
        signalRecord(Pulse, 3, 999.999, 0.1, 3),  signalRecord(Saw, 2, 4321.5, 0, 4),
        signalRecord(Triangle, 1.0, 1.5, 0.5, 5), signalRecord(Saw, 2.0, 0.75, 0, 6),
        signalRecord(Pulse, 3.0, 1.25, -1.0, 7),  signalRecord(Line, 0, 0, -0.25, 8)};
    QList<CustomSignal> whole = list;
    SignalPattern pattern;
    QVERIFY(pattern.build(whole, 62500, false));
    const qint64 length = pattern.length();
    // More than 400000 samples keep the two ranges of 150000, one at the start and one at the end,
    // from overlapping.
    QVERIFY(length > 400000);
    // The pattern's start and its end, where the phase is largest.
    const qint64 span = 150000;
    for (const qint64 from : {qint64(0), length - span}) {
        // A cut of 1 asks for every sample in its own call, while 65537 covers the span in three
        // calls, the last of 18926 samples. The sizes off the powers of two move the start of each
        // call through the alignments.
        for (const qint64 cut : {qint64(1), qint64(7), qint64(256), qint64(4093), qint64(65537)}) {
            for (int i = 0; i < list.size(); ++i) {
                QVector<double> pieces(static_cast<int>(span));
                // samples() fills from begin up to but not including its last argument. The min()
                // clips the final piece: with a cut of 7 it holds 4 samples, and without the clip
                // it would write past the end of pieces.
                for (qint64 begin = from; begin < from + span; begin += cut)
                    pattern.samples(i, pieces.data() + (begin - from), begin,
                                    std::min(from + span, begin + cut));
                QVERIFY2(
                    identical(pieces, whole[i].samples.mid(int(from), int(span))),
                    qPrintable(QString("from %1, cut %2, record %3").arg(from).arg(cut).arg(i)));
            }
        }
    }
}

void TestModuleSenderPattern::rebuildWritesTablesInPlace()
{
    // A restart after a voltage change: the same length, so the tables the records hold alone
    // are written over where they are, and a table a reader still shares is left as it was.
    QList<CustomSignal> list{signalRecord(Sine, 9.0, 1234.567),
                             signalRecord(Triangle, 1, 77.7, 0, 2),
                             signalRecord(Saw, 2, 500, 0, 3)};
    QVERIFY(SignalPattern().build(list, 125000, true));
    QVERIFY(list[0].samples.size() > 500000);
    // This copy shares its buffer with the record, standing in for a reader that still holds the
    // table. The next line copies through iterators to get separate memory; a plain copy would
    // share too, and would prove nothing about the values.
    const QVector<double> held = list[1].samples;
    const QVector<double> heldValues(held.constBegin(), held.constEnd());
    // constData() leaves the buffer where it is, while a non-const data() on a shared vector would
    // first make a copy. The two pointers are kept only as addresses to compare after the rebuild.
    const double* first = list[0].samples.constData();
    const double* third = list[2].samples.constData();
    list[0].amplitude = 8.0;
    list[2].offset = 0.5;
    QVERIFY(SignalPattern().build(list, 125000, true));
    QCOMPARE(list[0].samples.constData(), first);
    QCOMPARE(list[2].samples.constData(), third);
    // For the shared table the rule is reversed: the record has to move to new memory, and the
    // reader's values have to stay bit for bit.
    QVERIFY(list[1].samples.constData() != held.constData());
    QVERIFY(identical(held, heldValues));

    // The copied records still share their tables with list, so these are dropped first to make
    // the build start from nothing. Comparing the two results shows any value of the first build
    // left standing in a table written over in place.
    QList<CustomSignal> fresh = list;
    for (CustomSignal& record : fresh)
        record.samples = QVector<double>();
    QVERIFY(SignalPattern().build(fresh, 125000, true));
    for (int i = 0; i < list.size(); ++i)
        QVERIFY2(identical(list[i].samples, fresh[i].samples), qPrintable(QString::number(i)));
}

void TestModuleSenderPattern::sineOverLongPhase()
{
    // The last samples of a pattern near 2^27 samples, where the phase has grown past 10^8:
    // every call start, aligned or not, gives the formula's values.
    const double s = 2.00001234567;
    const qint64 top = 134217728;
    QVector<double> values(4096);
    // top is 2^27, so the first start is a multiple of 4096 and the second lies three samples
    // further on. Both runs of 4000 end before top.
    for (const qint64 begin : {top - 4096, top - 4093}) {
        SineKernel(s, 10.0, -0.5).fill(values.data(), begin, begin + 4000);
        double largest = 0;
        // The phase here is about 4.2e8 radians, where neighbouring doubles lie some 6e-8 apart.
        // At 10 V, one such step can move the result by up to 6e-7 V, far more than the 1e-9
        // allowed. The kernel therefore has to follow the rounding of (p * 2 pi) / s in this
        // order; a mathematically better phase would fail.
        for (qint64 p = begin; p < begin + 4000; ++p)
            largest =
                std::max(largest, std::fabs(values[int(p - begin)] -
                                            (std::sin((p * 6.283185307179586) / s) * 10.0 - 0.5)));
        QVERIFY2(largest <= 1e-9, qPrintable(QString::number(largest)));
    }
}

void TestModuleSenderPattern::periodCountSearch_data()
{
    QTest::addColumn<double>("spp");
    QTest::addColumn<int>("limit");
    QTest::newRow("whole") << 500.0 << 2096895;
    QTest::newRow("2.5") << 2.5 << 2096895;
    QTest::newRow("833.33") << 250000.0 / 300 << 1048447;
    QTest::newRow("7 Hz") << 500000.0 / 7 << 2096895;
    QTest::newRow("no whole length") << 500000.0 / 1234.567 << 134217728;
    QTest::newRow("near 2 per period") << 500000.0 / 249999.999 << 134217728;
    // 62500 / 31249.5 equals 125000 / 62499, so on paper the periods first end on a sample after
    // 62499 of them.
    QTest::newRow("whole after many periods") << 62500.0 / 31249.5 << 16777216;
    QTest::newRow("whole after 100003 periods") << 300007.0 / 100003 << 134217728;
    QTest::newRow("whole after 300007 periods") << 900001.0 / 300007 << 134217728;
    // 5000000 is whole at the first period, and wholeness is tested before the limit, so the count
    // is 1 although the length is beyond the limit.
    QTest::newRow("period beyond the limit") << 5e6 << 2096895;
    // One period is not whole and two would take 3000001 samples, so the count stays at 1: at
    // least one period is kept whatever the limit.
    QTest::newRow("second period beyond") << 1.5e6 + 0.25 << 2096895;
}

// The loop is the literal rule: the smallest count whose length is whole, or else the last one
// before the rounded length reaches the limit. For 2.5 samples, one period is not whole and two
// give 5, so k is 2.
void TestModuleSenderPattern::periodCountSearch()
{
    QFETCH(double, spp);
    QFETCH(int, limit);
    int k = 1;
    for (;;) {
        if (k * spp == std::round(k * spp))
            break;
        if (std::round((k + 1) * spp) >= limit)
            break;
        ++k;
    }
    // With several threads, a later whole count may be found before an earlier one; the smallest
    // still has to win, so the answer is the same for 1, 4 and 16.
    for (int threads : {1, 4, 16})
        QCOMPARE(SignalPattern::periodCount(spp, limit, threads), k);
}

void TestModuleSenderPattern::commonLength_data()
{
    QTest::addColumn<QVector<int>>("lengths");
    QTest::addColumn<int>("limit");
    QTest::newRow("all divide") << QVector<int>{500, 250, 2} << 1000000;
    QTest::newRow("doubling") << QVector<int>{12, 8, 2} << 1000;
    QTest::newRow("lcm not a power of two away") << QVector<int>{9, 4, 6} << 1000;
    QTest::newRow("lcm at the limit") << QVector<int>{7, 11, 13} << 1001;
    QTest::newRow("lcm beyond the limit") << QVector<int>{997, 991, 983} << 100000;
    QTest::newRow("doubling would reach the limit") << QVector<int>{300, 200} << 601;
    // 2000 is already a multiple of 1000, and that is tested before the limit, so the result is
    // 2000 although the limit is 1500.
    QTest::newRow("largest beyond the limit, dividing") << QVector<int>{2000, 1000} << 1500;
    QTest::newRow("largest beyond the limit") << QVector<int>{2000, 3} << 1500;
    QTest::newRow("one") << QVector<int>{2071429} << 2096895;
}

void TestModuleSenderPattern::commonLength()
{
    QFETCH(QVector<int>, lengths);
    QFETCH(int, limit);
    // The literal rule: sort, double while below the limit, then search every candidate.
    QVector<int> sorted = lengths;
    // Descending order puts the largest length first. The common length has to be a multiple of
    // it, so doubling starts there.
    std::sort(sorted.begin(), sorted.end(), std::greater<int>());
    int L = sorted[0];
    // For 12, 8 and 2: 12 is not divisible by 8, doubling gives 24, and 24 suits all three. When
    // the next doubling would reach the limit, the search takes over from the original lengths,
    // not from the doubled value.
    for (;;) {
        if (std::all_of(sorted.begin(), sorted.end(), [L](int l) { return L % l == 0; }))
            break;
        if (2 * L < limit) {
            L *= 2;
        } else {
            L = PlainPattern::findCommonLength(lengths, limit);
            break;
        }
    }
    QCOMPARE(SignalPattern::commonLengthOf(lengths, limit), L);
    // And the search alone, which starts again from the largest length.
    QCOMPARE(SignalPattern::findCommonLength(lengths, limit),
             PlainPattern::findCommonLength(lengths, limit));
}

void TestModuleSenderPattern::exactFitting_data()
{
    // Sets as the set-up hands them over (three channels padded to four, seven to eight, with
    // 0 V lines), where each channel's whole periods tile the common length: every channel must
    // keep the frequency typed.
    // A row with fitted frequencies names what each channel must get instead (0: the typed).
    QTest::addColumn<QList<CustomSignal>>("list");
    QTest::addColumn<double>("dac");
    QTest::addColumn<bool>("cyclic");
    QTest::addColumn<QVector<double>>("fitted");
    QTest::newRow("50 + 700 Hz") << QList<CustomSignal>{signalRecord(Sine, 1, 50),
                                                        signalRecord(Sine, 1, 700, 0, 2)}
                                 << 250000.0 << true << QVector<double>();
    QTest::newRow("100 + 1400 Hz")
        << QList<CustomSignal>{signalRecord(Sine, 1, 100), signalRecord(Sine, 1, 1400, 0, 2)}
        << 250000.0 << true << QVector<double>();
    QTest::newRow("100, 200, 1400 Hz")
        << QList<CustomSignal>{signalRecord(Sine, 1, 100), signalRecord(Sine, 1, 200, 0, 2),
                               signalRecord(Sine, 1, 1400, 0, 3), signalRecord(Line, 0, 0, 0, 4)}
        << 125000.0 << true << QVector<double>();
    QList<CustomSignal> seven;
    for (int c = 1; c <= 7; ++c)
        seven.append(signalRecord(c % 2 ? Sine : Triangle, 1, 100.0 * c, 0, c));
    seven.append(signalRecord(Line, 0, 0, 0, 8));
    QTest::newRow("seven at 100 n Hz") << seven << 62500.0 << true << QVector<double>();
    // The fitting tolerance keeps a period the plain floor of L / spp would drop: L / spp falls
    // a hair below the whole count, and the floor gives one period fewer (103436.384350 Hz).
    QTest::newRow("streaming 103436.388 + 1000 Hz, within the tolerance")
        << QList<CustomSignal>{signalRecord(Sine, 1, 103436.388), signalRecord(Sine, 1, 1000, 0, 2)}
        << 250000.0 << false << QVector<double>{103436.388075, 999.998301268};
}

void TestModuleSenderPattern::exactFitting()
{
    QFETCH(QList<CustomSignal>, list);
    QFETCH(double, dac);
    QFETCH(bool, cyclic);
    QFETCH(QVector<double>, fitted);
    const QList<CustomSignal> typed = list;
    SignalPattern pattern;
    QVERIFY(pattern.build(list, dac, cyclic));
    const PlainPattern plain = PlainPattern::fit(typed, dac, cyclic);
    for (int i = 0; i < list.size(); ++i) {
        if (typed[i].shape == Line)
            continue;
        const double wanted = fitted.value(i) != 0 ? fitted.value(i) : typed[i].frequency;
        if (fitted.value(i) == 0) {
            QCOMPARE(list[i].frequency, wanted);
            QCOMPARE(plain.frequencies[i], wanted);
            continue;
        }
        // Given to the microhertz; one period more or less is 3.7 mHz away.
        QVERIFY2(std::fabs(list[i].frequency - wanted) < 1e-6,
                 qPrintable(QString::number(list[i].frequency, 'f', 6)));
        QVERIFY2(std::fabs(plain.frequencies[i] - wanted) < 1e-6,
                 qPrintable(QString::number(plain.frequencies[i], 'f', 6)));
    }
}

void TestModuleSenderPattern::exactFittingSweep()
{
    // Every pair of round frequencies (multiples of 50 Hz up to 5 kHz) on two channels at
    // 250 kHz: a channel whose periods tile L, L * f / 250000 being whole, keeps its frequency
    // exactly; any other gets the whole periods that fit.
    int tiled = 0;
    for (int f1 = 50; f1 <= 5000; f1 += 50)
        for (int f2 = f1; f2 <= 5000; f2 += 50) {
            QList<CustomSignal> list{signalRecord(Sine, 1, f1), signalRecord(Saw, 1, f2, 0, 2)};
            SignalPattern pattern;
            QVERIFY(pattern.build(list, 250000, true));
            // Held in 64 bits because of the product below: times 5000 Hz it leaves the int range
            // once L is above 429496.
            const qint64 L = pattern.length();
            const int typed[2] = {f1, f2};
            for (int i = 0; i < 2; ++i) {
                // L * f / 250000 is the number of periods in the pattern. With L = 2500, 300 Hz
                // gives exactly 3 and has to come back unchanged.
                if (L * typed[i] % 250000 == 0) {
                    ++tiled;
                    // Compared with == because QCOMPARE on doubles lets a small relative
                    // difference pass, and here the typed value has to return exactly.
                    QVERIFY2(list[i].frequency == double(typed[i]),
                             qPrintable(QStringLiteral("%1 + %2 Hz: %3 became %4")
                                            .arg(f1)
                                            .arg(f2)
                                            .arg(typed[i])
                                            .arg(list[i].frequency, 0, 'f', 6)));
                } else {
                    QCOMPARE(pattern.periodCounts()[i], int(L * typed[i] / 250000));
                }
            }
        }
    // The sweep makes 5050 pairs, or 10100 channels. This check makes sure that the branch for
    // tiling channels was really taken often, and that the test did not pass on the other branch
    // alone.
    QVERIFY(tiled > 1000);
}

// The expected divider is 0 when the fastest rate will do and -1 when no rate is enough; a message
// is expected in the -1 row alone.
void TestModuleSenderPattern::frequencyDivider_data()
{
    QTest::addColumn<QList<CustomSignal>>("list");
    QTest::addColumn<int>("divider");
    QTest::addColumn<QString>("message");
    QTest::newRow("1000 Hz") << QList<CustomSignal>{signalRecord(Sine, 1, 1000)} << 0 << QString();
    // A divider whose rate would be exactly twice the signal (or, as the float the library
    // reports, not above it) is passed over for the next one.
    QTest::newRow("100 kHz") << QList<CustomSignal>{signalRecord(Sine, 1, 100000)} << 55
                             << QString();
    QTest::newRow("111111.111 Hz")
        << QList<CustomSignal>{signalRecord(Sine, 1, 111111.111)} << 56 << QString();
    QTest::newRow("50 kHz") << QList<CustomSignal>{signalRecord(Sine, 1, 50000)} << 45 << QString();
    QTest::newRow("20 kHz") << QList<CustomSignal>{signalRecord(Sine, 1, 20000)} << 15 << QString();
    QTest::newRow("15625 Hz") << QList<CustomSignal>{signalRecord(Sine, 1, 15625)} << 1
                              << QString();
    // The channels share the converter's rate: two at 50 kHz need the same divider as one at 100
    // kHz, while a single 50 kHz signal gets 45.
    QTest::newRow("two at 50 kHz")
        << QList<CustomSignal>{signalRecord(Sine, 1, 50000), signalRecord(Saw, 1, 50000, 0, 2)}
        << 55 << QString();
    QTest::newRow("60 kHz, not a divisor")
        << QList<CustomSignal>{signalRecord(Sine, 1, 60000)} << 48 << QString();
    QTest::newRow("240 kHz") << QList<CustomSignal>{signalRecord(Sine, 1, 240000)} << 60
                             << QString();
    // The top rate per channel is 250 kHz, exactly twice the signal, and the rate has to be above
    // that, so the request is refused.
    QTest::newRow("two at 125 kHz")
        << QList<CustomSignal>{signalRecord(Saw, 1, 125000), signalRecord(Pulse, 1, 125000, 0, 2)}
        << -1
        << QStringLiteral("Недостаточная частота ЦАП 250.000 кГц на канал для сигнала 125.000 кГц");
    QTest::newRow("only Line") << QList<CustomSignal>{signalRecord(Line, 0, 0, 1),
                                                      signalRecord(Line, 0, 0, 2)}
                               << 0 << QString();
    // The level's frequency of 1e9 plays no part, but its channel still takes a share of the rate:
    // the divider is 55 as for two signals at 50 kHz, not 45 as for one.
    QTest::newRow("Line ignored for the limit")
        << QList<CustomSignal>{signalRecord(Line, 0, 1e9, 1), signalRecord(Sine, 1, 50000, 0, 2)}
        << 55 << QString();
}

void TestModuleSenderPattern::frequencyDivider()
{
    QFETCH(QList<CustomSignal>, list);
    QFETCH(int, divider);
    QFETCH(QString, message);
    Messages messages;
    // A zeroed descriptor is enough, as choosing the divider needs no open module. The sender is
    // given pointers to the descriptor, list and mutex, so it is declared last and destroyed
    // before them.
    TVRD8 descriptor{};
    QMutex mutex;
    ModuleSenderVrd8 sender(&descriptor, &list, &mutex);
    QCOMPARE(sender.computeFrequencyDivider(), divider);
    QCOMPARE(Messages::criticals(), message.isEmpty() ? QStringList() : QStringList{message});
}

void TestModuleSenderPattern::frequencyMessageFromSender()
{
    // A 200 kHz custom signal at 62.5 kHz per channel: reported, nothing computed or sent (the
    // descriptor was never opened, so any library call would add a message of its own).
    Messages messages;
    QList<CustomSignal> list{signalRecord(Pulse, 1, 200000)};
    TVRD8 descriptor{};
    // Set by hand, as no module was opened to supply the channel count and rate that prepareData()
    // works from.
    descriptor.channelCount = 1;
    descriptor.dacFrequency = 62500;
    QMutex mutex;
    ModuleSenderVrd8 sender(&descriptor, &list, &mutex);
    QCOMPARE(sender.prepareData(true), 0);
    QCOMPARE(Messages::criticals(),
             QStringList{QStringLiteral(
                 "Недостаточная частота ЦАП 62.500 кГц на канал для сигнала 200.000 кГц")});
    QVERIFY(list[0].samples.isEmpty());
    QCOMPARE(list[0].frequency, 200000.0);
    // The mutex is not recursive, so tryLock() would fail even in this thread if prepareData() had
    // returned with it held. It is unlocked again because a QMutex must not be destroyed while
    // locked.
    QVERIFY(mutex.tryLock()); // released on the way out
    mutex.unlock();
}

void TestModuleSenderPattern::stopWhenNotRunning()
{
    Messages messages;
    QList<CustomSignal> list;
    TVRD8 descriptor{};
    QMutex mutex;
    ModuleSenderVrd8 sender(&descriptor, &list, &mutex);
    QVERIFY(!sender.isSending());
    QVERIFY(!sender.stopSending());
    QVERIFY(!sender.stopSending());
    // Each refused stop gives its own warning, so the second call must not be silent. Stopping an
    // idle sender is a warning and not a critical error.
    QCOMPARE(Messages::warnings(), (QStringList{QStringLiteral("Модуль не был запущен"),
                                                QStringLiteral("Модуль не был запущен")}));
    QVERIFY(Messages::criticals().isEmpty());
}

// Provides a main() with a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in a .cpp, so its moc output has to be included after it, or the meta-object code would
// be missing at link time.
QTEST_GUILESS_MAIN(TestModuleSenderPattern)
#include "tst_modulesenderpattern.moc"
