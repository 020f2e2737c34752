// What an output plays set against what the window says, without widgets: where a pattern
// leaves its output's range (the conversion clips it there), when a fitted frequency says more
// than the box's decimals show, and the texts of the marks and the status-bar line.
#include "core/generationplan.h"
#include "core/outputcheck.h"
#include "support/signalrecord.h"

#include <QtTest>

// Checks the pure functions of OutputCheck on fixed inputs, with no window or service. Qt Test
// runs each slot that has a _data partner once per row of that partner's table, and QFETCH finds
// the columns by name and type, so the two must change together. Clipping and moved frequencies
// are table-driven; the texts are compared in one plain slot.
class TestOutputCheck : public QObject
{
    Q_OBJECT

private slots:
    void clip_data();
    void clip();
    void moved_data();
    void moved();
    void texts();
};

void TestOutputCheck::clip_data()
{
    // Enums travel as int, so they need no metatype declaration.
    QTest::addColumn<int>("shape");
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<double>("offset");
    QTest::addColumn<bool>("divider");
    QTest::addColumn<int>("clip");
    const double sqrt2 = GenerationPlan::sqrt2;
    // AC as the set-up makes it: the RMS value times the square root of 2 is the peak.
    QTest::newRow("AC 700 mV on 0.7 В")
        << int(Sine) << 0.7 * sqrt2 << 0.0 << true << int(OutputCheck::Within);
    QTest::newRow("AC 7000 mV on 7 В")
        << int(Sine) << 7.0 * sqrt2 << 0.0 << false << int(OutputCheck::Within);
    // The peak is 0.75 × 1.4142 = 1.061 V, past the divider's ±1 V on both sides.
    QTest::newRow("AC 750 mV on 0.7 В")
        << int(Sine) << 0.75 * sqrt2 << 0.0 << true << int(OutputCheck::BothEnds);
    QTest::newRow("DC -5000 mV on 1 В")
        << int(Line) << 0.0 << -5.0 << true << int(OutputCheck::BelowRange);
    // A level equal to the limit still counts as within range.
    QTest::newRow("DC -1000 mV on 1 В, the limit itself")
        << int(Line) << 0.0 << -1.0 << true << int(OutputCheck::Within);
    QTest::newRow("DC 10000 mV on 10 В")
        << int(Line) << 0.0 << 10.0 << false << int(OutputCheck::Within);
    // A sine swings its amplitude to either side of the offset: −3 V to 13 V, so only +10 V is
    // crossed.
    QTest::newRow("sine 8 V around 5 V on 7 В")
        << int(Sine) << 8.0 << 5.0 << false << int(OutputCheck::AboveRange);
    // For the other periodic shapes the offset is the low end and the amplitude the whole swing:
    // −2 V to 1.5 V.
    QTest::newRow("triangle 3.5 V from -2 V through the divider")
        << int(Triangle) << 3.5 << -2.0 << true << int(OutputCheck::BothEnds);
    QTest::newRow("saw 6 V from 5 V")
        << int(Saw) << 6.0 << 5.0 << false << int(OutputCheck::AboveRange);
    QTest::newRow("pulse 1 V from -10 V")
        << int(Pulse) << 1.0 << -10.0 << false << int(OutputCheck::Within);
}

void TestOutputCheck::clip()
{
    QFETCH(int, shape);
    QFETCH(double, amplitude);
    QFETCH(double, offset);
    QFETCH(bool, divider);
    QFETCH(int, clip);
    // The frequency is the same 100 in every row, as the table varies only shape, levels and
    // divider.
    QCOMPARE(int(OutputCheck::clipOf(signalRecord(shape, amplitude, 100, offset), divider)), clip);
}

void TestOutputCheck::moved_data()
{
    QTest::addColumn<double>("requested");
    QTest::addColumn<double>("played");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("moved");
    QTest::newRow("exact") << 1000.0 << 1000.0 << 3 << false;
    QTest::newRow("below the last decimal") << 1000.0 << 1000.0004 << 3 << false;
    // Three decimals give 999.999, which differs from the requested 1000.000.
    QTest::newRow("in the last decimal") << 1000.0 << 999.9994 << 3 << true;
    QTest::newRow("rounds to the box minimum") << 1.0 << 0.9996 << 3 << false;
    // The value rounds to 0.999, under the box's minimum of 1; being held at that minimum must not
    // hide the move.
    QTest::newRow("below the box minimum") << 1.0 << 0.9994 << 3 << true;
    // Rounded to a whole number, 0.953794 is 1, the request itself.
    QTest::newRow("no decimals: rounds to the request") << 1.0 << 0.953794 << 0 << false;
    QTest::newRow("fewer decimals hide it") << 1234.567 << 1234.5664 << 1 << false;
}

void TestOutputCheck::moved()
{
    QFETCH(double, requested);
    QFETCH(double, played);
    QFETCH(int, decimals);
    QFETCH(bool, moved);
    QCOMPARE(OutputCheck::frequencyMoved(requested, played, decimals, 1.0, 249999.0), moved);
}

void TestOutputCheck::texts()
{
    QCOMPARE(OutputCheck::fitToolTip(1.0, 0.953794, 3),
             QStringLiteral("играет 0,953794 Гц (−4,6 %)"));
    // Small deviations are given in ppm: −0.00147 / 17 is about −86 ppm. The frequency has four
    // decimals here although three are passed.
    QCOMPARE(OutputCheck::fitToolTip(17.0, 16.99853, 3),
             QStringLiteral("играет 16,9985 Гц (−86 ppm)"));
    QCOMPARE(OutputCheck::fitToolTip(20000.0, 21250.0, 3),
             QStringLiteral("играет 21250,000 Гц (+6,3 %)"));
    QCOMPARE(OutputCheck::fitToolTip(7.0, 6.9999986, 6),
             QStringLiteral("играет 6,999999 Гц (−0,2 ppm)"));
    QCOMPARE(OutputCheck::clipToolTip(OutputCheck::BelowRange, true),
             QStringLiteral("срезается на −1 В (предел выхода)"));
    QCOMPARE(OutputCheck::clipToolTip(OutputCheck::AboveRange, false),
             QStringLiteral("срезается на +10 В (предел выхода)"));
    QCOMPARE(OutputCheck::clipToolTip(OutputCheck::BothEnds, true),
             QStringLiteral("срезается на ±1 В (предел выхода)"));
    // With no notes the line is empty, without even the prefix.
    QCOMPARE(OutputCheck::startLine({}), QString());
    QCOMPARE(OutputCheck::startLine({OutputCheck::channelNote(1, QStringLiteral("a")),
                                     OutputCheck::channelNote(4, QStringLiteral("b"))}),
             QStringLiteral("Не как показано: канал 1: a; канал 4: b"));
}

// Runs on a QCoreApplication, so a test added here can't create widgets.
QTEST_GUILESS_MAIN(TestOutputCheck)
#include "tst_outputcheck.moc"
