// The generation plan on its own: channel panels and custom records in, generation list, channel
// table and the reports of skipped channels out, with no device and no widgets.
#include "core/generationplan.h"
#include "support/signalrecord.h"

#include <QtTest>

// Checks GenerationPlan's static functions against tables of expected values. For make(), each
// data row names only the enabled channels; panelOf() expands them into a full eight-channel
// panel, customRecords() supplies the custom signals, and the resulting plan is compared problems
// first, then table, then record by record. The rate functions are checked apart from that, with
// plain numbers and hand-built records. The metatype declarations let QTest carry these types as
// data columns, so a new column type needs its own.
Q_DECLARE_METATYPE(ChannelPanel)
Q_DECLARE_METATYPE(QList<CustomSignal>)
Q_DECLARE_METATYPE(QVector<GenerationPlan::Output>)

namespace {

// The form's order of the channel groups.
const QVector<int> formOrder = {1, 2, 4, 5, 8, 6, 7, 3};

// One enabled channel as a data row writes it. Voltage and frequency may be left out and are then
// 0, which suits DC rows; channel, type and range have no default.
struct Row
{
    int channel;
    VoltageType type;
    OutputRange range;
    int voltage = 0;
    double frequency = 0.0;
};

// A panel in form order with the listed channels enabled as given; the others disabled AC ones.
ChannelPanel panelOf(const QList<Row>& enabled)
{
    ChannelPanel panel;
    // The panel's order comes from formOrder, not from the rows: channels 1, 3 and 5 are listed in
    // that order but end up as 1, 5, 3, and the expected records follow suit.
    for (int n : formOrder) {
        ChannelPanel::Channel entry;
        entry.settings.channel = uint32_t(n);
        entry.settings.type = VoltageType::AC;
        entry.settings.range = OutputRange::OneToTen;
        entry.settings.frequency = 1.0;
        entry.typeIndex = 0;
        entry.rangeIndex = 0;
        // No early exit: if a channel were listed twice, the later row would win. A number outside
        // 1 to 8 matches nothing and is dropped silently.
        for (const Row& row : enabled) {
            if (row.channel != n)
                continue;
            entry.settings.enabled = true;
            entry.settings.type = row.type;
            entry.settings.range = row.range;
            entry.settings.voltage = row.voltage;
            entry.settings.frequency = row.frequency;
            // The indices 5 and 7 matter only for the None cases, whose expected reports quote
            // them. The range index stays 0 for both valid ranges, so it does not tell them apart.
            entry.typeIndex = row.type == VoltageType::None ? 5 : int(row.type);
            entry.rangeIndex = row.range == OutputRange::None ? 7 : 0;
        }
        panel.channels.append(entry);
    }
    return panel;
}

// The channel comes first here but last in signalRecord().
CustomSignal record(int channel, int shape, double amplitude, double frequency, double offset)
{
    return signalRecord(shape, amplitude, frequency, offset, channel);
}

// What a channel added to fill up the count is expected to hold: a line at zero.
CustomSignal zero(int channel)
{
    return record(channel, Line, 0, 0, 0);
}

// Entry n - 1 belongs to channel n. Only channel 3 differs from the rest, with values unlike its
// panel row's 700 and 50 Hz, so a plan that used the panel's settings would fail.
std::array<CustomSignal, 8> customRecords()
{
    std::array<CustomSignal, 8> custom;
    for (int n = 1; n <= 8; ++n)
        custom[size_t(n - 1)] = record(n, Sine, 0, 1, 0);
    custom[2] = record(3, Triangle, 2.5, 1000.0, -0.25);
    return custom;
}

// Peak over RMS for a sine: a panel voltage of 500 becomes an amplitude of 500 * 1.41421 / 1000,
// about 0.7071.
constexpr double sqrt2 = 1.4142135623730951;

} // namespace

class TestGenerationPlan : public QObject
{
    Q_OBJECT

private slots:
    void panelsBecomeRecordsAndTable_data();
    void panelsBecomeRecordsAndTable();
    void dacFrequency_data();
    void dacFrequency();
    void tooFastSignalNamesItsFrequency();
};

void TestGenerationPlan::panelsBecomeRecordsAndTable_data()
{
    using Out = GenerationPlan::Output;
    QTest::addColumn<ChannelPanel>("panel");
    QTest::addColumn<QList<CustomSignal>>("records");
    QTest::addColumn<QVector<Out>>("table");
    QTest::addColumn<QStringList>("problems");

    const auto ac = VoltageType::AC;
    const auto dc = VoltageType::DC;
    // The flag in the expected table is true for this range and false for OneToOne; a filled-up
    // channel has false too.
    const auto low = OutputRange::OneToTen;
    const auto high = OutputRange::OneToOne;

    QTest::newRow("one AC channel, RMS to peak")
        << panelOf({{1, ac, low, 500, 440.0}})
        << QList<CustomSignal>{record(1, Sine, 500 * sqrt2 / 1000, 440.0, 0)}
        << QVector<Out>{{1, true}} << QStringList();
    // For DC the voltage goes into the offset, -500 / 1000 = -0.5, and the panel's 440 Hz is
    // dropped.
    QTest::newRow("one DC channel on the high range")
        << panelOf({{4, dc, high, -500, 440.0}}) << QList<CustomSignal>{record(4, Line, 0, 0, -0.5)}
        << QVector<Out>{{4, false}} << QStringList();
    QTest::newRow("three channels complete to four with the lowest unused")
        << panelOf({{1, dc, low, 100}, {3, dc, low, 300}, {5, dc, high, 500}})
        << QList<CustomSignal>{record(1, Line, 0, 0, 0.1), record(5, Line, 0, 0, 0.5),
                               record(3, Line, 0, 0, 0.3), zero(2)}
        << QVector<Out>{{1, true}, {5, false}, {3, true}, {2, false}} << QStringList();
    // The added channel 6 goes last, although the form places it before 7 and 3.
    QTest::newRow("seven channels complete to eight")
        << panelOf({{1, ac, low, 1, 1.0},
                    {2, ac, low, 2, 2.0},
                    {3, ac, low, 3, 3.0},
                    {4, ac, low, 4, 4.0},
                    {5, ac, low, 5, 5.0},
                    {7, ac, low, 7, 7.0},
                    {8, ac, low, 8, 8.0}})
        << QList<CustomSignal>{record(1, Sine, 1 * sqrt2 / 1000, 1.0, 0),
                               record(2, Sine, 2 * sqrt2 / 1000, 2.0, 0),
                               record(4, Sine, 4 * sqrt2 / 1000, 4.0, 0),
                               record(5, Sine, 5 * sqrt2 / 1000, 5.0, 0),
                               record(8, Sine, 8 * sqrt2 / 1000, 8.0, 0),
                               record(7, Sine, 7 * sqrt2 / 1000, 7.0, 0),
                               record(3, Sine, 3 * sqrt2 / 1000, 3.0, 0),
                               zero(6)}
        << QVector<Out>{{1, true}, {2, true}, {4, true}, {5, true},
                        {8, true}, {7, true}, {3, true}, {6, false}}
        << QStringList();
    QTest::newRow("no channel") << panelOf({}) << QList<CustomSignal>{} << QVector<Out>{}
                                << QStringList();
    QTest::newRow("custom channel takes its own record")
        << panelOf({{3, VoltageType::Custom, high, 700, 50.0}})
        << QList<CustomSignal>{record(3, Triangle, 2.5, 1000.0, -0.25)} << QVector<Out>{{3, false}}
        << QStringList();
    // A skipped channel does not count towards filling up: channel 6 alone remains, so nothing is
    // added.
    QTest::newRow("unknown type skipped, the others kept")
        << panelOf({{2, VoltageType::None, low, 100}, {6, dc, low, 600}})
        << QList<CustomSignal>{record(6, Line, 0, 0, 0.6)} << QVector<Out>{{6, true}}
        << QStringList{"Недопустимый индекс режима воспроизведения сигнала 5"};
    QTest::newRow("unknown range skipped, reports in form order")
        << panelOf({{1, dc, OutputRange::None, 100}, {2, VoltageType::None, low, 0}})
        << QList<CustomSignal>{} << QVector<Out>{}
        << QStringList{"Недопустимый индекс диапазона 7",
                       "Недопустимый индекс режима воспроизведения сигнала 5"};
}

void TestGenerationPlan::panelsBecomeRecordsAndTable()
{
    QFETCH(ChannelPanel, panel);
    QFETCH(QList<CustomSignal>, records);
    QFETCH(QVector<GenerationPlan::Output>, table);
    QFETCH(QStringList, problems);

    const GenerationPlan plan = GenerationPlan::make(panel, customRecords());
    QCOMPARE(plan.problems, problems);
    QCOMPARE(plan.table, table);
    // Must precede the loop: QCOMPARE returns on failure, which keeps at(i) from reading past a
    // shorter list.
    QCOMPARE(plan.records.size(), records.size());
    for (int i = 0; i < records.size(); ++i) {
        const CustomSignal& got = plan.records.at(i);
        const CustomSignal& want = records.at(i);
        QCOMPARE(got.channel, want.channel);
        QCOMPARE(got.shape, want.shape);
        // Floating-point QCOMPARE is relative, so small rounding passes, but an expected 0 needs
        // exactly 0.
        QCOMPARE(got.amplitude, want.amplitude);
        QCOMPARE(got.frequency, want.frequency);
        QCOMPARE(got.offset, want.offset);
        QVERIFY(got.samples.isEmpty());
    }
}

void TestGenerationPlan::dacFrequency_data()
{
    QTest::addColumn<int>("divider");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("rate");
    // The rates fit 2,000,000 / (64 - divider) / channels: divider 60 gives 500000 for one
    // channel, divider 0 gives 31250 / 8 = 3906.25.
    QTest::newRow("largest divider, one channel") << 60 << 1 << 500000.0;
    QTest::newRow("no divider, eight channels") << 0 << 8 << 3906.25;
    // The library holds the rate as a float.
    QTest::newRow("largest divider, three channels") << 60 << 3 << double(float(500000.0 / 3));
}

void TestGenerationPlan::dacFrequency()
{
    QFETCH(int, divider);
    QFETCH(int, channels);
    QFETCH(double, rate);
    // The tolerance is about one part in 10^12, much finer than the float rounding of 500000 / 3
    // to 166666.671875, so without the cast in that row the comparison would fail.
    QCOMPARE(GenerationPlan::dacFrequency(divider, channels), rate);
}

void TestGenerationPlan::tooFastSignalNamesItsFrequency()
{
    double tooFast = 0.0;
    const QList<CustomSignal> two = {record(1, Sine, 1, 1000.0, 0),
                                     record(2, Pulse, 1, 125000.0, 0)};
    // With two channels the largest divider gives 250 kHz each, exactly twice 125 kHz, and twice
    // is not enough. The result is -1, and the frequency at fault comes back through the pointer.
    QCOMPARE(GenerationPlan::frequencyDivider(two, &tooFast), -1);
    QCOMPARE(tooFast, 125000.0);
    // The pointer may be omitted. Divider 0 already gives 31250 Hz, ample for 1 kHz; at 100 kHz,
    // 55 is the first to exceed twice the signal, with 2,000,000 / 9, about 222 kHz.
    QCOMPARE(GenerationPlan::frequencyDivider({record(1, Sine, 1, 1000.0, 0)}), 0);
    // x = 10 gives 54, whose rate of 200 kHz is only twice the signal: the next divider serves.
    QCOMPARE(GenerationPlan::frequencyDivider({record(1, Sine, 1, 100000.0, 0)}), 55);
    // Records of frequency 0 ask for no particular rate, so the lowest divider is expected.
    QCOMPARE(GenerationPlan::frequencyDivider({zero(1), zero(2)}), 0);
}

// Creates no application object, so tests added here cannot rely on one.
QTEST_APPLESS_MAIN(TestGenerationPlan)
#include "tst_generationplan.moc"
