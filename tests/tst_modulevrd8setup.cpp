// Generation set-up of the VRD8 module against the simulated crate service: what the enabled
// channel panels become on the outputs (levels, frequencies, divider paths, the completed channel
// table), the divider choice, the fitted frequencies shown back in the channel boxes, and every
// failure with its report. The module is started as "Старт" starts it; the service's recordings
// show what it put out.
#include "support/capturedmessages.h"
#include "support/crateservice.h"
#include "support/modulehost.h"
#include "support/modulevrd8inspector.h"
#include "support/plainpattern.h"
#include "support/realtime.h"
#include "support/recording.h"
#include "support/servicetestcase.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <cmath>

namespace {

// Runs the module's own start and stop against a simulated service and compares what the service
// recorded with figures worked out beforehand. A case opens slot 2 through openModule, sets the
// channel panels or edits the module's records through the inspector, then calls generate, which
// starts, stops and waits for the new recording. Failure cases call start directly and look at the
// captured messages, the button and the service log. The order is fixed: service, then host, then
// panels, then start; cleanup takes the host down before the service. The host, the service and
// the recordings folder are the state shared by the helpers.
const QString crate = QStringLiteral("VRT-0001");
const QString cyclic = QStringLiteral("Циклический автогенератор");
const QString streaming = QStringLiteral("Потоковый");
const QString customType = QStringLiteral("Особый");

// The extra lines land at the end of the text, so they belong to the [slot 2] section. Fault
// settings are passed this way; the default null string leaves just an empty line there.
QString crateConfiguration(const QString& slot2Lines = QString())
{
    return QStringLiteral("[service]\n"
                          "record-seconds = 0.05\n"
                          "[crate VRT-0001]\n"
                          "[slot 2]\n"
                          "outputs = 8\n"
                          "serial = D8A10213\n"
                          "%1\n")
        .arg(slot2Lines);
}

// Builds the expected ending of an error report. The library's bytes are decoded as Windows-1251,
// so the Russian text compares equal to the Unicode text of the report.
QString libraryText(int code)
{
    return QStringLiteral("Ошибка %1 (%2)")
        .arg(code)
        .arg(QTextCodec::codecForName("Windows-1251")->toUnicode(VRD8_GetErrorString(code)));
}

// Keeps the order of the recording, so comparing the result with a list checks the order of the
// channel table as well as its content.
QVector<int> outputsOf(const Recording& recording)
{
    QVector<int> outputs;
    for (const RecordedTrack& track : recording.tracks)
        outputs.append(track.output);
    return outputs;
}

// The bound itself still passes. A NaN on either side fails, because a comparison with NaN is
// false.
bool near(double actual, double expected, double tolerance)
{
    return std::abs(actual - expected) <= tolerance;
}

// Has to be a macro: QVERIFY2 returns from the function it stands in and reports that line, which
// a helper function would hide. It therefore fits only functions returning void. The arguments
// appear more than once in the expansion, so they must have no side effects.
#define VERIFY_NEAR(actual, expected, tolerance)                                                   \
    QVERIFY2(near((actual), (expected), (tolerance)),                                              \
             qPrintable(QStringLiteral("%1 = %2, expected %3 ± %4")                                \
                            .arg(#actual)                                                          \
                            .arg((actual), 0, 'g', 10)                                             \
                            .arg(expected)                                                         \
                            .arg(tolerance)))

} // namespace

class TestModuleVrd8Setup : public ServiceTestCase
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name after each data row, also after a failed one, so a row
    // never inherits a module or service from the row before.
    void cleanup();

    void oneChannelOnItsOutput_data();
    void oneChannelOnItsOutput();
    void channelTableIsCompleted_data();
    void channelTableIsCompleted();
    void customShapes_data();
    void customShapes();

    void dividerChoice_data();
    void dividerChoice();
    void tooFastForTheDivider();

    void fittedFrequencyShown_data();
    void fittedFrequencyShown();
    void restartsFitFromTheRequest_data();
    void restartsFitFromTheRequest();

    void failuresReleaseTheButton_data();
    void failuresReleaseTheButton();
    void foreignItemSkipsItsChannel_data();
    void foreignItemSkipsItsChannel();
    void senderThatCannotStartKeepsTheButton();
    void zeroOutputsPutsZeroOnEveryOutput();

private:
    // Opens slot 2 of a service started with this configuration, into a new host.
    bool openModule(const QMap<QString, QVariant>& settings = {},
                    const QString& configuration = crateConfiguration());
    // Presses "Старт" as far as the module sees it and starts; the generation's recording after
    // the output ran for a moment and stopped.
    Recording generate(const QString& mode = cyclic);
    QList<Recording> recordings() const { return readRecordings(records->path()); }

    // Owns the module under test. Empty until openModule has started the service, and emptied
    // again by cleanup.
    std::unique_ptr<ModuleHost> host;
};

// The host goes first so that the module does not outlive the service it has opened.
void TestModuleVrd8Setup::cleanup()
{
    host.reset();
    service.reset();
}

// False means that either the service did not start or the module could not open the slot. In the
// first case no host is created, so callers must check the result before they touch host.
bool TestModuleVrd8Setup::openModule(const QMap<QString, QVariant>& settings,
                                     const QString& configuration)
{
    if (!startRecordingService(configuration))
        return false;
    host = std::make_unique<ModuleHost>(settings);
    return host->module()->open(crate, 2);
}

Recording TestModuleVrd8Setup::generate(const QString& mode)
{
    // The recordings are counted before the start, so that a new one can be told from those of
    // earlier calls in the same case.
    ModuleVrd8* module = host->module();
    const int before = countRecordings(records->path());
    // The steps run from left to right and end at the first failure. isRunning is asked separately
    // because start also returns true when set-up failed and nothing runs. An empty Recording is
    // the failure result; callers notice it by its missing tracks.
    if (!host->setMode(mode) || !host->setStartWanted(true) || !module->start(Manual) ||
        !module->isRunning())
        return {};
    // A stream has its margin queued (2 s of output) before it starts; let it run on for a
    // moment, at most 2 s: the recording is what arrived.
    if (mode == streaming)
        (void)QTest::qWaitFor(
            [&] { return ModuleVrd8Inspector(module).sender()->streamedWords() >= 150000; }, 2000);
    // The recording is awaited after the stop, so a refused stop ends the attempt here instead of
    // waiting out the 30 s below.
    if (!module->stop())
        return {};
    QElapsedTimer timer;
    timer.start();
    // The recording may appear some time after stop returns, hence the polling. qWait keeps the
    // event loop of the test running meanwhile.
    while (countRecordings(records->path()) <= before && timer.elapsed() < 30000)
        QTest::qWait(10);
    const QList<Recording> all = recordings();
    // After a timeout the newest recording could be that of an earlier call, so it is returned
    // only if the number has grown.
    return all.size() > before ? all.last() : Recording{};
}

// Levels are typed in millivolts and expected in volts. An AC level is an RMS value: 500 mV gives
// a peak of 0.5 × 1.41421 = 0.70711 V. A DC level of -7500 mV has an RMS of 7.5 V, but its maximum
// and mean stay at -7.5 V. Zero hertz marks a row without a frequency to check.
void TestModuleVrd8Setup::oneChannelOnItsOutput_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("millivolts");
    QTest::addColumn<double>("hertz");
    QTest::addColumn<bool>("divider");
    QTest::addColumn<double>("rms");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("mean");

    QTest::newRow("AC low range") << cyclic << "AC" << 0 << 500 << 1000.0 << true << 0.5 << 0.70711
                                  << 0.0;
    QTest::newRow("AC high range")
        << cyclic << "AC" << 1 << 5000 << 250.0 << false << 5.0 << 7.0711 << 0.0;
    QTest::newRow("AC streaming") << streaming << "AC" << 0 << 500 << 1000.0 << true << 0.5
                                  << 0.70711 << 0.0;
    QTest::newRow("DC low range") << cyclic << "DC" << 0 << 500 << 0.0 << true << 0.5 << 0.5 << 0.5;
    QTest::newRow("DC high range, negative")
        << streaming << "DC" << 1 << -7500 << 0.0 << false << 7.5 << -7.5 << -7.5;
}

void TestModuleVrd8Setup::oneChannelOnItsOutput()
{
    QFETCH(QString, mode);
    QFETCH(QString, type);
    QFETCH(int, range);
    QFETCH(int, millivolts);
    QFETCH(double, hertz);
    QFETCH(bool, divider);
    QFETCH(double, rms);
    QFETCH(double, max);
    QFETCH(double, mean);

    QVERIFY(openModule());
    // DC rows carry 0 Hz, so the frequency box is given 1.0 Hz for them.
    QVERIFY(host->setChannel(1, true, type, range, millivolts, hertz > 0 ? hertz : 1.0));
    const Recording generation = generate(mode);
    if (mode == streaming)
        VERIFY_NO_UNDERRUNS(generation.underruns);
    QCOMPARE(generation.mode, mode == cyclic ? QStringLiteral("ring") : QStringLiteral("stream"));
    // Without the divider adjustment the module stays at 60, in both modes. For one channel that
    // is a DAC rate of 2000000 / (64 - 60) = 500000 Hz.
    QCOMPARE(generation.divider, 60);
    QCOMPARE(generation.tracks.size(), 1);
    const RecordedTrack& track = generation.tracks[0];
    QCOMPARE(track.output, 1);
    QCOMPARE(track.divider, divider);
    // The low range spreads 1 V over 32767 codes, about 0.03 mV each, and the high range 10 V,
    // about 0.3 mV each. The tolerances below are counted in these steps. RMS and mean get an
    // extra 0.2 % of the level, since a recording may end within a period; the maximum needs no
    // such share.
    const double step = divider ? 1.0 / 32767 : 10.0 / 32767; // one DAC code
    VERIFY_NEAR(track.rms, rms, 3 * step + rms * 0.002);
    VERIFY_NEAR(track.max, max, 2 * step);
    VERIFY_NEAR(track.mean, mean, 2 * step + rms * 0.002);
    if (hertz > 0)
        VERIFY_NEAR(track.frequency, hertz, 0.5);

    // The record handed to the sender: the RMS voltage turned into the sine's peak.
    ModuleVrd8Inspector inspector(host->module());
    const CustomSignal& record = inspector.generationList().first();
    QCOMPARE(record.channel, 1);
    if (type == QStringLiteral("AC")) {
        QCOMPARE(record.shape, int(Sine));
        QCOMPARE(record.amplitude, (millivolts * 1.4142135623730951) / 1000);
        QCOMPARE(record.offset, 0.0);
    } else {
        // A DC channel is a line whose level sits in the offset. The amplitude has to be zero,
        // otherwise the level would be stored in two places.
        QCOMPARE(record.shape, int(Line));
        QCOMPARE(record.amplitude, 0.0);
        QCOMPARE(record.offset, millivolts / 1000.0);
    }
}

// The table grows to 1, 2, 4 or 8 entries: three channels become four, five and seven become
// eight. The added entries follow the enabled ones; in row "five" they are the free outputs 1, 5
// and 7. zeroFrom equals the number of enabled channels.
void TestModuleVrd8Setup::channelTableIsCompleted_data()
{
    QTest::addColumn<QVector<int>>("enabled");
    QTest::addColumn<QVector<int>>("outputs"); // in channel-table order
    QTest::addColumn<int>("zeroFrom");         // the first added 0 V entry

    // Channels are taken in the form's order 1, 2, 4, 5, 8, 6, 7, 3.
    QTest::newRow("one") << QVector<int>{3} << QVector<int>{3} << 1;
    QTest::newRow("two") << QVector<int>{8, 2} << QVector<int>{2, 8} << 2;
    QTest::newRow("three") << QVector<int>{1, 3, 5} << QVector<int>{1, 5, 3, 2} << 3;
    QTest::newRow("five") << QVector<int>{2, 3, 4, 6, 8} << QVector<int>{2, 4, 8, 6, 3, 1, 5, 7}
                          << 5;
    QTest::newRow("seven") << QVector<int>{1, 2, 3, 5, 6, 7, 8}
                           << QVector<int>{1, 2, 5, 8, 6, 7, 3, 4} << 7;
    QTest::newRow("eight") << QVector<int>{1, 2, 3, 4, 5, 6, 7, 8}
                           << QVector<int>{1, 2, 4, 5, 8, 6, 7, 3} << 8;
}

void TestModuleVrd8Setup::channelTableIsCompleted()
{
    QFETCH(QVector<int>, enabled);
    QFETCH(QVector<int>, outputs);
    QFETCH(int, zeroFrom);

    QVERIFY(openModule());
    // Each enabled channel n puts out n × 100 mV.
    for (int n = 1; n <= 8; ++n)
        QVERIFY(host->setChannel(n, enabled.contains(n), QStringLiteral("DC"), 0, n * 100));
    const Recording generation = generate();
    QCOMPARE(outputsOf(generation), outputs);
    for (int i = 0; i < generation.tracks.size(); ++i) {
        const RecordedTrack& track = generation.tracks[i];
        // The level follows the output number, not the position. In row "three", index 1 is output
        // 5 and must give 0.5 V. Index 3 is output 2, which must give 0 V although 200 mV was set
        // on its disabled panel.
        const double level = i < zeroFrom ? track.output * 0.1 : 0.0;
        VERIFY_NEAR(track.mean, level, 2.0 / 32767);
        VERIFY_NEAR(track.max - track.min, 0.0, 2.0 / 32767);
        // The divider path is on for the enabled channels, which all use the low range, and off
        // for the 0 V entries that fill up the table.
        QCOMPARE(track.divider, i < zeroFrom);
    }
    // The outputs share the converter rate, and the added ones count too: three enabled channels
    // make four entries, so each gets 2000000 / 16 = 125000 Hz.
    QCOMPARE(generation.dacFrequency, 2000000.0 / (4 * outputs.size()));
}

// For triangle, saw and pulse the offset is the lower edge and the amplitude the full height:
// triangle 2.0 at 0.5 runs from 0.5 to 2.5 V. For the sine the offset is the centre and the
// amplitude the peak: 1.0 at -3.0 runs from -4.0 to -2.0 V. The pulse mean of 0.35 V, midway
// between 0.1 and 0.6, requires equal high and low times.
void TestModuleVrd8Setup::customShapes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<double>("hertz");
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("mean");

    QTest::newRow("triangle") << cyclic << int(Triangle) << 1 << 2.0 << 500.0 << 0.5 << 0.5 << 2.5
                              << 1.5;
    QTest::newRow("triangle, streaming")
        << streaming << int(Triangle) << 1 << 2.0 << 500.0 << 0.5 << 0.5 << 2.5 << 1.5;
    QTest::newRow("saw") << cyclic << int(Saw) << 1 << 4.0 << 1000.0 << -2.0 << -2.0 << 2.0 << 0.0;
    QTest::newRow("saw, streaming")
        << streaming << int(Saw) << 1 << 4.0 << 1000.0 << -2.0 << -2.0 << 2.0 << 0.0;
    QTest::newRow("pulse, low range")
        << cyclic << int(Pulse) << 0 << 0.5 << 2000.0 << 0.1 << 0.1 << 0.6 << 0.35;
    QTest::newRow("pulse, streaming")
        << streaming << int(Pulse) << 0 << 0.5 << 2000.0 << 0.1 << 0.1 << 0.6 << 0.35;
    QTest::newRow("sine with offset")
        << cyclic << int(Sine) << 1 << 1.0 << 500.0 << -3.0 << -4.0 << -2.0 << -3.0;
    QTest::newRow("line") << cyclic << int(Line) << 1 << 0.0 << 0.0 << 6.25 << 6.25 << 6.25 << 6.25;
}

void TestModuleVrd8Setup::customShapes()
{
    QFETCH(QString, mode);
    QFETCH(int, shape);
    QFETCH(int, range);
    QFETCH(double, amplitude);
    QFETCH(double, hertz);
    QFETCH(double, offset);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, mean);

    QVERIFY(openModule({{QStringLiteral("EnableCustomSignals"), true}}));
    ModuleVrd8Inspector inspector(host->module());
    QVERIFY(host->setChannel(4, true, customType, range));
    // Channel 1 is switched off so that channel 4 is alone in the table and the recording has one
    // track.
    QVERIFY(host->setChannel(1, false));
    QVERIFY(host->settle());
    // The list counts from 0, so channel 4 is index 3. The reference reaches into the module's own
    // record, so these values bypass the panel; they are written only after the panel changes have
    // settled.
    CustomSignal& record = inspector.customSignals()[3];
    record.shape = shape;
    record.amplitude = amplitude;
    record.frequency = hertz;
    record.offset = offset;

    const Recording generation = generate(mode);
    if (mode == streaming)
        VERIFY_NO_UNDERRUNS(generation.underruns);
    QCOMPARE(generation.tracks.size(), 1);
    const RecordedTrack& track = generation.tracks[0];
    QCOMPARE(track.output, 4);
    QCOMPARE(track.divider, range == 0);
    // The 1 % of the amplitude covers peaks that fall between samples. At 500000 Hz a 1000 Hz saw
    // has 500 samples per period, so its top sample can lie 4.0 / 500 = 0.008 V below the peak,
    // well within the 0.04 V allowed. A line has amplitude 0 and keeps just the two steps.
    const double step = range == 0 ? 1.0 / 32767 : 10.0 / 32767;
    VERIFY_NEAR(track.min, min, 2 * step + amplitude * 0.01);
    VERIFY_NEAR(track.max, max, 2 * step + amplitude * 0.01);
    VERIFY_NEAR(track.mean, mean, 2 * step + amplitude * 0.01);
    if (hertz > 0)
        VERIFY_NEAR(track.frequency, hertz, 0.5);
}

// The DAC rate is 2000000 / (64 - divider), and the lowest divider that gives more than two
// samples per period is expected. At 1 kHz divider 0 is enough with 31250 Hz. At 240 kHz divider
// 59 gives 400000 Hz, below the 480000 Hz needed, so 60 is taken.
void TestModuleVrd8Setup::dividerChoice_data()
{
    QTest::addColumn<bool>("adjust");
    QTest::addColumn<QString>("type");
    QTest::addColumn<double>("hertz");
    QTest::addColumn<int>("divider");

    QTest::newRow("adjustment off") << false << "AC" << 1000.0 << 60;
    QTest::newRow("1 kHz") << true << "AC" << 1000.0 << 0;
    QTest::newRow("240 kHz") << true << "AC" << 240000.0 << 60;
    QTest::newRow("only DC") << true << "DC" << 1.0 << 0;
    // x = 10 exactly: divider 54 would give a DAC rate of exactly twice the signal, which cannot
    // be synthesised; the next divider up works. The same for any whole x.
    QTest::newRow("100 kHz") << true << "AC" << 100000.0 << 55;
    // Here x = 50: divider 14 would give 2000000 / 50 = 40000 Hz, exactly twice the signal, while
    // 15 gives about 40816 Hz.
    QTest::newRow("20 kHz") << true << "AC" << 20000.0 << 15;
}

void TestModuleVrd8Setup::dividerChoice()
{
    QFETCH(bool, adjust);
    QFETCH(QString, type);
    QFETCH(double, hertz);
    QFETCH(int, divider);

    QVERIFY(openModule({{QStringLiteral("EnableFrequencyDividerAdjustment"), adjust}}));
    QVERIFY(host->setChannel(1, true, type, 1, 1000, hertz));
    const Recording generation = generate();
    QCOMPARE(generation.divider, divider);
    VERIFY_NEAR(generation.dacFrequency, 2000000.0 / (64 - divider),
                1e-3); // as the summary rounds it
    QCOMPARE(generation.tracks.size(), 1);
    // Near two samples per period the measured frequency aliases; slower signals read true.
    if (type == QStringLiteral("AC") && hertz <= 10000)
        VERIFY_NEAR(generation.tracks[0].frequency, hertz, hertz * 1e-4);
    else if (type == QStringLiteral("AC"))
        VERIFY_NEAR(generation.tracks[0].max, 1.41421, 0.01);
}

// Two channels halve the 500000 Hz of divider 60, leaving 250000 Hz for each. That is exactly
// twice 125 kHz, and exactly twice is not enough, so the start must be refused.
void TestModuleVrd8Setup::tooFastForTheDivider()
{
    QVERIFY(openModule({{QStringLiteral("EnableFrequencyDividerAdjustment"), true},
                        {QStringLiteral("EnableCustomSignals"), true}}));
    ModuleVrd8Inspector inspector(host->module());
    QVERIFY(host->setChannel(1, true, customType, 1));
    QVERIFY(host->setChannel(2, true, customType, 1));
    QVERIFY(host->settle());
    for (int i : {0, 1}) {
        inspector.customSignals()[i].shape = Triangle;
        inspector.customSignals()[i].amplitude = 1.0;
        inspector.customSignals()[i].frequency = 125000.0;
    }
    QVERIFY(host->setStartWanted(true));
    CapturedMessages messages;
    // The start is handled, so it returns true; that nothing was put out shows only in isRunning.
    QVERIFY(host->module()->start(Manual));
    QVERIFY(!host->module()->isRunning());
    QCOMPARE(messages.criticals(),
             QStringList{QStringLiteral(
                 "Недостаточная частота ЦАП 250.000 кГц на канал для сигнала 125.000 кГц")});
    QTRY_VERIFY(!host->find<QPushButton>("pushButtonStartStop")->isChecked());
    QVERIFY(host->settle());
    // The refusal must come before the DAC is configured. The log is read after settling, so that
    // a late command would already be in it.
    QCOMPARE(service->log().count(QStringLiteral(": config ")), 0);
}

// "changes" tells whether the box shows another number than was typed, which depends on the
// decimals as well as on the fit. 1000 Hz at 500000 Hz takes exactly 500 samples per period, so it
// fits without any change.
void TestModuleVrd8Setup::fittedFrequencyShown_data()
{
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("requested");
    QTest::addColumn<bool>("changes");

    // 7 Hz cannot be held by a whole number of samples within the ring buffer: the sender fits it
    // to 6.9999986 Hz, which six decimals show and three do not.
    QTest::newRow("7 Hz, 6 decimals") << 6 << cyclic << 7.0 << true;
    QTest::newRow("7 Hz, 3 decimals") << 3 << cyclic << 7.0 << false;
    QTest::newRow("exact fit") << 6 << cyclic << 1000.0 << false;
    QTest::newRow("1234.567 Hz, 6 decimals") << 6 << cyclic << 1234.567 << true;
    QTest::newRow("1234.567 Hz, 3 decimals") << 3 << cyclic << 1234.567 << false;
    QTest::newRow("exact fit, streaming") << 6 << streaming << 500.0 << false;
}

void TestModuleVrd8Setup::fittedFrequencyShown()
{
    QFETCH(int, decimals);
    QFETCH(QString, mode);
    QFETCH(double, requested);
    QFETCH(bool, changes);

    QVERIFY(openModule({{QStringLiteral("AccuracyFreq"), decimals}}));
    ModuleVrd8Inspector inspector(host->module());
    auto* box = host->channel<QDoubleSpinBox>("doubleSpinBoxFrequencyCh", 1);
    auto* summary = host->find<QDoubleSpinBox>("doubleSpinBoxFrequency");
    QCOMPARE(box->decimals(), decimals);
    QVERIFY(host->setChannel(1, true, QStringLiteral("AC"), 1, 1000, requested));
    {
        // The summary is given the requested value without its change signal, so it sets off no
        // handler of its own. Both boxes then start from the same number, and a later difference
        // comes from the fit.
        const QSignalBlocker blocker(summary);
        summary->setValue(requested);
    }
    QVERIFY(host->setMode(mode));
    QVERIFY(host->setStartWanted(true));

    // Run as a restart runs; the tokens are read before the module thread can serve the boxes'
    // change signals.
    QMap<QString, int> tokens;
    QVERIFY(host->inModuleThread([&] {
        host->module()->start(Manual);
        tokens = inspector.tokens();
    }));
    QVERIFY(host->module()->isRunning());
    // One unit per box that really changed: the channel's box and, through it, the summary.
    QCOMPARE(tokens.value(QStringLiteral("channelFrequencyToken")), changes ? 1 : 0);
    QCOMPARE(tokens.value(QStringLiteral("summaryFrequencyToken")), changes ? 1 : 0);
    const double fitted = inspector.generationList().first().frequency;
    // Rounds as the box does: 6.9999986 with six decimals becomes 6.999999, with three it becomes
    // 7.000 and equals the request again.
    const double scale = std::pow(10.0, decimals);
    const double shown = std::round(fitted * scale) / scale;
    QCOMPARE(box->value(), shown);
    QCOMPARE(summary->value(), shown);
    QCOMPARE(box->value() != requested, changes);
    // The opposite is not checked: with three decimals the fitted value may differ from the
    // request although the box shows no change.
    if (changes)
        QVERIFY(fitted != requested);

    // The change was the program's: no token left over, and no restart followed.
    QVERIFY(host->settle());
    QTRY_VERIFY(inspector.tokensBalanced());
    QVERIFY(host->module()->isRunning());
    QVERIFY(host->module()->stop());
    QVERIFY(host->settle());
    // Counted after the stop and another settling, so a restart triggered by the changed boxes
    // would have added a second start to the log.
    QCOMPARE(service->log().count(QStringLiteral(": start ")), 1);
}

using Requests = QMap<int, double>; // channel number, hertz typed
// The alias is needed for the macro: the comma in QMap<int, double> would split it into two macro
// arguments.
Q_DECLARE_METATYPE(Requests)

void TestModuleVrd8Setup::restartsFitFromTheRequest_data()
{
    QTest::addColumn<int>("decimals");
    QTest::addColumn<int>("secondDecimals"); // "Точность частоты" for the second start
    QTest::addColumn<QString>("mode");
    QTest::addColumn<Requests>("requests");

    // Within the ring buffer none of these sets fits whole periods of every channel, so the
    // boxes show fitted values that are not the requests.
    QTest::newRow("1234.5, 777.7 and 20000 Hz")
        << 3 << 3 << cyclic << Requests{{1, 1234.5}, {2, 777.7}, {3, 20000.0}};
    // Two channels get 250000 Hz each. 50 Hz takes exactly 5000 samples per period but 777.7 Hz
    // about 321.46, and one ring length has to serve both.
    QTest::newRow("50 and 777.7 Hz, one decimal")
        << 1 << 1 << cyclic << Requests{{1, 50.0}, {2, 777.7}};
    // Fewer decimals in the options round the boxes: the second start runs after they were
    // lowered and raised again, the third with them.
    QTest::newRow("1234.5 and 333.3 Hz, decimals 3, 1, 3")
        << 3 << 1 << cyclic << Requests{{1, 1234.5}, {2, 333.3}};
}

// The same settings give the same output on every start: each start fits from what the user
// asked, not from the fitted value the previous start showed in the box.
void TestModuleVrd8Setup::restartsFitFromTheRequest()
{
    QFETCH(int, decimals);
    QFETCH(int, secondDecimals);
    QFETCH(QString, mode);
    QFETCH(Requests, requests);

    QVERIFY(openModule({{QStringLiteral("AccuracyFreq"), decimals}}));
    QTemporaryDir folder;
    // Declared after the folder, so it is destroyed first and writes its file while the folder
    // still exists.
    QSettings options(folder.filePath(QStringLiteral("tervane.ini")), QSettings::IniFormat);
    // Changes the decimals the way the options do: the spin box alone is not enough, saveOptions
    // has to follow.
    const auto chooseDecimals = [&](int value) {
        host->find<QSpinBox>(QStringLiteral("spinBoxAccuracyFreq"))->setValue(value);
        host->module()->saveOptions(options);
    };
    // Channel 1 is switched off first; the loop switches it on again if the row asks for it.
    QVERIFY(host->setChannel(1, false));
    for (auto it = requests.cbegin(); it != requests.cend(); ++it)
        QVERIFY(host->setChannel(it.key(), true, QStringLiteral("AC"), 1, 1000, it.value()));

    ModuleVrd8Inspector inspector(host->module());
    for (int start = 1; start <= 3; ++start) {
        // Second start: after the other decimals and back again. Third: with the other decimals.
        if (start > 1)
            chooseDecimals(secondDecimals);
        if (start == 2)
            chooseDecimals(decimals);
        // The scale belongs to the decimals in force at this start. In the row 3, 1, 3 it is 1000
        // for the first two starts and 10 for the third.
        const double scale = std::pow(10.0, start == 3 ? secondDecimals : decimals);
        const Recording generation = generate(mode);
        if (mode == streaming)
            VERIFY_NO_UNDERRUNS(generation.underruns);
        QVERIFY2(!generation.tracks.isEmpty(), qPrintable(service->log()));
        // What the user typed, in the order of the channel table (0 V on the outputs that
        // complete it).
        const QList<CustomSignal> list = inspector.generationList();
        QList<CustomSignal> typed;
        for (const CustomSignal& entry : list) {
            CustomSignal record;
            record.channel = entry.channel;
            record.shape = requests.contains(entry.channel) ? Sine : Line;
            record.frequency = requests.value(entry.channel, 0.0);
            typed.append(record);
        }
        // The reference is computed from the typed values at every start. If the module fitted
        // from an already fitted value, its result would drift away from this one.
        const PlainPattern plain =
            PlainPattern::compute(typed, generation.dacFrequency, mode == cyclic);
        QVERIFY(plain.ok);
        // One index serves the module's list, the reference and the recording below, so the
        // lengths must agree before the loop.
        QCOMPARE(generation.tracks.size(), list.size());
        for (int i = 0; i < list.size(); ++i) {
            const int n = list.at(i).channel;
            if (!requests.contains(n))
                continue;
            const double expected = plain.frequencies.at(i);
            const QString what = QStringLiteral("start %1, channel %2 (%3 Hz): fitted %4 Hz, "
                                                "plain fitting %5 Hz, recorded %6 Hz")
                                     .arg(start)
                                     .arg(n)
                                     .arg(requests.value(n))
                                     .arg(list.at(i).frequency, 0, 'f', 6)
                                     .arg(expected, 0, 'f', 6)
                                     .arg(generation.tracks.at(i).frequency, 0, 'f', 6);
            // The module and the reference must agree to the last bit, so there is no tolerance
            // here. The recorded frequency is measured from samples and gets a relative 1e-5,
            // which is 0.2 Hz at 20000 Hz.
            QVERIFY2(list.at(i).frequency == expected, qPrintable(what));
            QCOMPARE(generation.tracks.at(i).output, n);
            QVERIFY2(near(generation.tracks.at(i).frequency, expected, 1e-5 * expected),
                     qPrintable(what));
            // The box shows the fitted value, as before.
            QCOMPARE(host->channel<QDoubleSpinBox>("doubleSpinBoxFrequencyCh", n)->value(),
                     std::round(expected * scale) / scale);
        }
    }
}

// The fault line goes into the slot section of the service configuration. Without an enabled
// channel the start ends silently, hence the empty list of reports.
void TestModuleVrd8Setup::failuresReleaseTheButton_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<bool>("noChannel");
    QTest::addColumn<QStringList>("reports");

    QTest::newRow("reset") << "fail-reset = VRD8_E_HARDWARE 1" << false
                           << QStringList{QStringLiteral("Не удалось сбросить модуль: %1")
                                              .arg(libraryText(VRD8_E_HARDWARE))};
    QTest::newRow("config") << "fail-config = VRD8_E_TIMEOUT 1" << false
                            << QStringList{QStringLiteral("Не удалось установить настройки ЦАП: %1")
                                               .arg(libraryText(VRD8_E_TIMEOUT))};
    QTest::newRow("no enabled channel") << "" << true << QStringList{};
}

void TestModuleVrd8Setup::failuresReleaseTheButton()
{
    QFETCH(QString, faults);
    QFETCH(bool, noChannel);
    QFETCH(QStringList, reports);

    QVERIFY(openModule({}, crateConfiguration(faults)));
    QVERIFY(host->setChannel(1, !noChannel, QStringLiteral("AC"), 0, 300, 100.0));
    QVERIFY(host->setStartWanted(true));
    auto* button = host->find<QPushButton>("pushButtonStartStop");

    CapturedMessages messages;
    bool result = false;
    // inModuleThread reports only whether the call was run, so the result of start is carried out
    // through the captured variable.
    QVERIFY(host->inModuleThread([&] { result = host->module()->start(Manual); }));
    QVERIFY(result);
    QVERIFY(!host->module()->isRunning());
    QCOMPARE(messages.criticals(), reports);
    // The failed start releases the button, whose toggled slot shows "Старт" again.
    QTRY_VERIFY(!button->isChecked());
    QTRY_COMPARE(button->text(), QStringLiteral("Старт"));
    QVERIFY(host->settle());
    QVERIFY(!host->module()->isRunning());
    // None of these failures may get as far as the start command, neither at once nor after the
    // queued work is done.
    QCOMPARE(service->log().count(QStringLiteral(": start ")), 0);
    if (noChannel)
        QVERIFY(host->module()->isOpened());
}

// The added item gets index 2, after the two regular ones, and the report names that index. Its
// text plays no part in the expected message.
void TestModuleVrd8Setup::foreignItemSkipsItsChannel_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("report");

    QTest::newRow("type") << "comboBoxVoltageTypeCh1"
                          << "Недопустимый индекс режима воспроизведения сигнала 2";
    QTest::newRow("range") << "comboBoxRangeCh1"
                           << "Недопустимый индекс диапазона 2";
}

void TestModuleVrd8Setup::foreignItemSkipsItsChannel()
{
    QFETCH(QString, box);
    QFETCH(QString, report);

    QVERIFY(openModule());
    QVERIFY(host->setChannel(1, true, QStringLiteral("AC"), 0, 300, 100.0));
    QVERIFY(host->setChannel(2, true, QStringLiteral("AC"), 1, 2000, 300.0));
    auto* foreign = host->find<QComboBox>(box);
    QVERIFY(foreign);
    {
        // The signals are blocked so that no change handler reacts to the new item; the module
        // first meets it when it reads the panel at the start.
        const QSignalBlocker blocker(foreign);
        foreign->addItem(QStringLiteral("5 В"));
        foreign->setCurrentIndex(2);
    }

    CapturedMessages messages;
    const Recording generation = generate();
    QCOMPARE(messages.criticals(), QStringList{report});
    // One bad channel does not stop the others. The table has the single entry 2, so the skipped
    // channel is not added as a 0 V output either. This comparison also guards the index below
    // against an empty recording.
    QCOMPARE(outputsOf(generation), QVector<int>{2});
    VERIFY_NEAR(generation.tracks[0].rms, 2.0, 0.01);
}

// Unlike a failure during set-up, a failed start of the sender leaves the button pressed. The
// fault has to hit the first start alone, as the second one at the end must run.
void TestModuleVrd8Setup::senderThatCannotStartKeepsTheButton()
{
    QVERIFY(openModule({}, crateConfiguration(QStringLiteral("fail-start = VRD8_E_HARDWARE 1"))));
    QVERIFY(host->setChannel(1, true, QStringLiteral("AC"), 0, 300, 100.0));
    QVERIFY(host->setStartWanted(true));
    auto* button = host->find<QPushButton>("pushButtonStartStop");

    CapturedMessages messages;
    QVERIFY(host->module()->start(Manual));
    QVERIFY(!host->module()->isRunning());
    QCOMPARE(messages.criticals(),
             QStringList{QStringLiteral("Не удалось запустить генерацию данных! %1")
                             .arg(libraryText(VRD8_E_HARDWARE))});
    // A delayed release of the button would have happened by now, so the state is checked once
    // instead of being waited for.
    QVERIFY(host->settle());
    QVERIFY(button->isChecked());
    QCOMPARE(button->text(), QStringLiteral("Стоп"));

    // Output is still wanted: the next start works.
    QVERIFY(host->module()->start(Manual));
    QVERIFY(host->module()->isRunning());
}

void TestModuleVrd8Setup::zeroOutputsPutsZeroOnEveryOutput()
{
    QVERIFY(openModule());
    ModuleVrd8Inspector inspector(host->module());
    QVERIFY(host->setChannel(1, true, QStringLiteral("DC"), 1, 4000));
    // Leaves 4 V as the last level of output 1, so there is something to bring to zero, and makes
    // the first of the two recordings counted below.
    QVERIFY(generate().tracks.size() == 1);

    QVERIFY(inspector.zeroOutputs());
    QVERIFY(!host->module()->isRunning());
    QVERIFY(host->module()->isOpened());
    QCOMPARE(inspector.generationList().size(), 8);
    // All eight outputs are listed in plain order 1 to 8, not in the form's order that generate
    // follows.
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(inspector.generationList()[i].channel, i + 1);
        QCOMPARE(inspector.generationList()[i].shape, int(Line));
        QCOMPARE(inspector.generationList()[i].offset, 0.0);
    }
    // QCOMPARE takes two values of the same type, hence the casts to the descriptor's uint8_t.
    QCOMPARE(inspector.descriptor().ringMode, uint8_t(1));
    QCOMPARE(inspector.descriptor().frequencyDivider, uint8_t(60));
    QTRY_COMPARE(countRecordings(records->path()), 2);
    const Recording zero = recordings().last();
    QCOMPARE(zero.mode, QStringLiteral("ring"));
    QCOMPARE(outputsOf(zero), (QVector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    for (const RecordedTrack& track : zero.tracks) {
        // Zero is expected exactly, without the allowance of a DAC step used in the other cases.
        QCOMPARE(track.min, 0.0);
        QCOMPARE(track.max, 0.0);
    }
}

// The forms are widgets and need a QApplication, which this macro creates in a Qt Widgets build.
// The moc output is included after it because the Q_OBJECT class is declared in a source file, not
// in a header.
QTEST_MAIN(TestModuleVrd8Setup)
#include "tst_modulevrd8setup.moc"
