// What the window shows is what plays. The real main window (offscreen) on the simulated service;
// the user types the channels in and presses "Старт"; the service records every generation.
//
// - The triangle, saw and pulse play their fitted frequency with no period cut short: the
//   recording, measured by cratesim-measure, against the plain fitting of the typed values, and
//   word for word against the plain evaluation of the pattern.
// - A frequency the fitting moved further than the box's decimals tell, and an output whose
//   pattern leaves its range, get a mark on the box with a tool tip, and the start's status-bar
//   line names them; a box whose value plays as shown has none.
// - A value the user types is a new request, whatever the decimals did in between.
// - With "Точная частота в потоковом режиме" a stream plays the typed frequencies: the boxes keep
//   them, unmarked, and the meter finds them in the recording.
// - The fit shows once the module plays: a start does not wait for the window's boxes.
#include "app/mainwindow.h"
#include "core/modulesendervrd8.h"
#include "engine/engine.h"
#include "modules/boxmarks.h"
#include "support/meter.h"
#include "support/modalboxes.h"
#include "support/modulevrd8inspector.h"
#include "support/plainpattern.h"
#include "support/programwindow.h"
#include "support/realtime.h"
#include "support/recording.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QtTest>

#include <cmath>

#ifndef CRATESIM_MEASURE_EXECUTABLE
#define CRATESIM_MEASURE_EXECUTABLE ""
#endif

namespace {

// One channel as the user enters it. shape: -1 for AC, -2 for DC, else the custom SignalShape.
struct Typed
{
    int number;
    int shape;
    bool high; // the high range ("7 В" / "10 В"), else the low one (through the divider)
    int millivolts;
    QString hertz; // as typed; empty: left as it is (1 Hz)
    int offsetMillivolts = 0;
};
using Channels = QVector<Typed>;

constexpr int ac = -1;
constexpr int dc = -2;

const QStringList shapeTexts = {QStringLiteral("Синус"), QStringLiteral("Треугольник"),
                                QStringLiteral("Пила"), QStringLiteral("Импульс"),
                                QStringLiteral("Линия")};

double typedHertz(const Typed& c)
{
    return c.hertz.isEmpty() ? 1.0 : QString(c.hertz).replace(',', '.').toDouble();
}

// The highest channel typed: setUp switches on every channel up to it.
int highestChannel(const Channels& channels)
{
    int highest = 1;
    for (const Typed& c : channels)
        highest = std::max(highest, c.number);
    return highest;
}

// The record the typed settings of an output stand for: a channel switched on and left alone
// is an AC sine of 0 mV at 1 Hz, an output that only completes the channel table carries 0 V.
CustomSignal typedRecord(const Channels& channels, int output)
{
    CustomSignal record;
    record.channel = output;
    record.shape = output <= highestChannel(channels) ? Sine : Line;
    record.frequency = record.shape == Sine ? 1.0 : 0.0;
    for (const Typed& c : channels) {
        if (c.number != output)
            continue;
        record.shape = Line;
        record.frequency = 0.0;
        if (c.shape == ac) {
            record.shape = Sine;
            record.amplitude = c.millivolts * 1.4142135623730951 / 1000;
            record.frequency = typedHertz(c);
        } else if (c.shape == dc) {
            record.offset = c.millivolts / 1000.0;
        } else {
            record.shape = c.shape;
            record.amplitude = c.millivolts / 1000.0;
            record.frequency = typedHertz(c);
            record.offset = c.offsetMillivolts / 1000.0;
        }
    }
    return record;
}

QList<CustomSignal> typedList(const Recording& run, const Channels& channels)
{
    QList<CustomSignal> list;
    for (const RecordedTrack& track : run.tracks)
        list.append(typedRecord(channels, track.output));
    return list;
}

// The DAC code of a level on an output, as the conversion makes it.
long code(double volts, bool divider)
{
    const double scaled = volts * 32767.0 / (divider ? 1.0 : 10.0);
    return std::lround(std::max(-32767.0, std::min(32767.0, scaled)));
}

// The frequency of every track of a recording as cratesim-measure fits it; empty if it failed.
QVector<double> measuredFrequencies(const Recording& run)
{
    QVector<double> frequencies;
    for (const QJsonValue& track : meterTracks(run))
        frequencies.append(track.toObject()["frequency"].toDouble());
    return frequencies;
}

QString toolTip(const QAbstractSpinBox* box, const QString& kind)
{
    const QAction* mark = BoxMarks::mark(box, kind);
    return mark == nullptr ? QString() : mark->toolTip();
}

} // namespace

Q_DECLARE_METATYPE(Channels)

class TestPlayedValues : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void periodShapesPlayTheirFit_data();
    void periodShapesPlayTheirFit();
    void movedFrequencyMarked_data();
    void movedFrequencyMarked();
    void clippedOutputMarked_data();
    void clippedOutputMarked();
    void startLineGoesWithTheMarks_data();
    void startLineGoesWithTheMarks();
    void typedValueIsANewRequest();
    void exactStreamingPlaysTypedValues();
    void longStartLineKeepsTheWindowsWidth();
    void markedBoxShowsItsWholeValue_data();
    void markedBoxShowsItsWholeValue();
    void fitShownOnceStarted_data();
    void fitShownOnceStarted();

private:
    // A window with channels on (first), then set up as typed.
    static void setUp(ProgramWindow& w, const Channels& channels);
    static void setUpChannel(ProgramWindow& w, const Typed& c);
    // "Точность частоты" through the options dialog, accepted.
    static void chooseFrequencyDecimals(ProgramWindow& w, int decimals);
    // "Точная частота в потоковом режиме" ticked in the options dialog, accepted.
    static void chooseExactStreaming(ProgramWindow& w);
};

void TestPlayedValues::initTestCase()
{
    if (QString(CRATESIM_MEASURE_EXECUTABLE).isEmpty())
        QSKIP("built against a vendor's crate libraries: no simulated crate system to test");
}

void TestPlayedValues::setUp(ProgramWindow& w, const Channels& channels)
{
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    const int highest = highestChannel(channels);
    // Channels on first (more channels lower the frequency limit); the others stay on too, as
    // the user left them (0 mV), up to the highest one typed.
    for (int n = 1; n <= highest; ++n)
        if (!w.group(n)->isChecked())
            w.clickGroup(n);
    for (int n = 1; n <= highest; ++n)
        QTRY_VERIFY(w.group(n)->isChecked());
    for (const Typed& c : channels)
        setUpChannel(w, c);
}

void TestPlayedValues::setUpChannel(ProgramWindow& w, const Typed& c)
{
    const int n = c.number;
    if (c.shape == ac || c.shape == dc) {
        w.select(w.type(n), c.shape == ac ? QStringLiteral("AC") : QStringLiteral("DC"));
        QTRY_COMPARE(w.voltage(n)->minimum(), c.shape == ac ? 0 : -10000);
        const QString range = c.shape == ac
                                  ? (c.high ? QStringLiteral("7 В") : QStringLiteral("0.7 В"))
                                  : (c.high ? QStringLiteral("10 В") : QStringLiteral("1 В"));
        w.select(w.range(n), range);
        // The range's own limit first: its change brings the voltage to 0 mV.
        const int maximum = c.shape == ac ? (c.high ? 7000 : 700) : (c.high ? 10000 : 1000);
        QTRY_COMPARE(w.voltage(n)->maximum(), maximum);
        w.typeInto(w.voltage(n), QString::number(c.millivolts));
        QTRY_COMPARE(w.voltage(n)->value(), c.millivolts);
        if (c.shape == ac && !c.hertz.isEmpty()) {
            w.typeInto(w.frequency(n), c.hertz);
            QTRY_COMPARE(w.frequency(n)->value(), typedHertz(c));
        }
        return;
    }
    w.select(w.type(n), QStringLiteral("Особый"));
    QTRY_VERIFY(w.customGroup()->isEnabled());
    QTRY_COMPARE(w.group(n)->styleSheet(), QStringLiteral("QGroupBox { font-weight: bold; } "));
    QTRY_COMPARE(w.customShape()->currentText(), QStringLiteral("Синус"));
    QTRY_COMPARE(w.customFrequency()->value(), 1.0);
    const QString range = c.high ? QStringLiteral("7 В") : QStringLiteral("0.7 В");
    w.select(w.range(n), range);
    QTRY_COMPARE(w.range(n)->currentText(), range);
    w.select(w.customShape(), shapeTexts.at(c.shape));
    w.typeInto(w.customAmplitude(), QString::number(c.millivolts));
    if (!c.hertz.isEmpty())
        w.typeInto(w.customFrequency(), c.hertz);
    w.typeInto(w.customOffset(), QString::number(c.offsetMillivolts));
    QTRY_COMPARE(w.customAmplitude()->value(), c.millivolts);
    QTRY_COMPARE(w.customFrequency()->value(), typedHertz(c));
    QTRY_COMPARE(w.customOffset()->value(), c.offsetMillivolts);
}

void TestPlayedValues::chooseFrequencyDecimals(ProgramWindow& w, int decimals)
{
    ModalBoxes boxes;
    bool accepted = false;
    boxes.onDialog = [&](QDialog* dialog) {
        auto* box = dialog->findChild<QSpinBox*>(QStringLiteral("spinBoxAccuracyFreq"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (box == nullptr || buttons == nullptr || accepted)
            return;
        box->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, QString::number(decimals));
        accepted = box->value() == decimals;
        buttons->button(QDialogButtonBox::Ok)->click();
    };
    w.rig.find<QPushButton>(QStringLiteral("pushButtonOptions"))->click();
    QVERIFY(accepted);
    QTRY_COMPARE(w.frequency(1)->decimals(), decimals);
}

void TestPlayedValues::chooseExactStreaming(ProgramWindow& w)
{
    ModalBoxes boxes;
    bool accepted = false;
    boxes.onDialog = [&](QDialog* dialog) {
        auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("checkBoxExactStreaming"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (box == nullptr || buttons == nullptr || accepted)
            return;
        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        accepted = box->isChecked();
        buttons->button(QDialogButtonBox::Ok)->click();
    };
    w.rig.find<QPushButton>(QStringLiteral("pushButtonOptions"))->click();
    QVERIFY(accepted);
}

void TestPlayedValues::periodShapesPlayTheirFit_data()
{
    QTest::addColumn<Channels>("channels");
    QTest::newRow("3000 Hz triangle beside 1 Hz AC") << Channels{
        {1, ac, true, 1000, {}}, {2, Triangle, true, 2000, QStringLiteral("3000"), -500}};
    // The period cut short used to come where the pattern wraps, every 250 samples.
    QTest::newRow("3000 Hz triangle beside 1000 Hz AC")
        << Channels{{1, ac, true, 1000, QStringLiteral("1000")},
                    {2, Triangle, true, 2000, QStringLiteral("3000"), -500}};
    QTest::newRow("1000 Hz pulse, eight channels")
        << Channels{{1, Pulse, true, 3000, QStringLiteral("1000")}, {8, ac, true, 500, {}}};
    QTest::newRow("20000 Hz saw, five channels")
        << Channels{{1, Saw, true, 5000, QStringLiteral("20000"), -2500}, {5, dc, true, 1000, {}}};
    QTest::newRow("1234.567 Hz triangle beside a sine of the same")
        << Channels{{1, Triangle, false, 800, QStringLiteral("1234,567"), 100},
                    {2, ac, true, 2000, QStringLiteral("1234.567")},
                    {8, dc, false, 0, {}}};
}

void TestPlayedValues::periodShapesPlayTheirFit()
{
    QFETCH(Channels, channels);
    ProgramWindow w(true);
    setUp(w, channels);
    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);
    const Recording run = w.stopAndRecord();
    QVERIFY2(!run.tracks.isEmpty(), "no recording");
    QCOMPARE(run.mode, QStringLiteral("ring"));

    const QList<CustomSignal> typed = typedList(run, channels);
    const PlainPattern plain = PlainPattern::compute(typed, run.dacFrequency, true);
    QVERIFY(plain.ok);
    const QVector<double> measured = measuredFrequencies(run);
    QCOMPARE(measured.size(), run.tracks.size());
    int periodShapes = 0;
    for (int i = 0; i < run.tracks.size(); ++i) {
        const CustomSignal& asked = typed.at(i);
        if (asked.shape == Line || asked.amplitude == 0.0) // no swing: no frequency to measure
            continue;
        const RecordedTrack& track = run.tracks.at(i);
        const QString figures = QStringLiteral("output %1 (%2 Hz typed): measured %3 Hz, plain "
                                               "fitting %4 Hz")
                                    .arg(track.output)
                                    .arg(asked.frequency, 0, 'f', 3)
                                    .arg(measured.at(i), 0, 'f', 4)
                                    .arg(plain.frequencies.at(i), 0, 'f', 4);
        qInfo("%s", qPrintable(figures));
        if (asked.shape == Sine) {
            QVERIFY2(sameFrequency(measured.at(i), plain.frequencies.at(i)), qPrintable(figures));
            continue;
        }
        // Word for word the plain evaluation, over every repetition of the pattern recorded: no
        // period cut short where the pattern wraps.
        ++periodShapes;
        const QVector<double>& pattern = plain.samples.at(i);
        QVERIFY(track.volts.size() >= pattern.size());
        int differing = 0;
        int first = -1;
        for (int x = 0; x < track.volts.size(); ++x)
            if (code(track.volts.at(x), track.divider) !=
                code(pattern.at(x % pattern.size()), track.divider)) {
                ++differing;
                if (first < 0)
                    first = x;
            }
        QVERIFY2(differing == 0, qPrintable(figures + QStringLiteral(": %1 of %2 samples differ, "
                                                                     "the first at %3")
                                                          .arg(differing)
                                                          .arg(track.volts.size())
                                                          .arg(first)));
        QVERIFY2(sameFrequency(measured.at(i), plain.frequencies.at(i)), qPrintable(figures));
    }
    QVERIFY(periodShapes > 0);
}

void TestPlayedValues::movedFrequencyMarked_data()
{
    QTest::addColumn<Channels>("channels");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QStringList>("tips");      // of the frequency boxes of channels 1, 2, ...
    QTest::addColumn<QVector<double>>("shown"); // what those boxes show after the start

    QTest::newRow("1 Hz beside 1234.567 Hz")
        << Channels{{1, ac, true, 1000, {}}, {2, ac, true, 1000, QStringLiteral("1234,567")}}
        << false
        << QStringList{QStringLiteral("играет 0,953792 Гц (−4,6 %)"),
                       QStringLiteral("играет 1234,445 Гц (−99 ppm)")}
        << QVector<double>{1.0, 1234.445};
    QTest::newRow("1000 and 333.3 Hz")
        << Channels{{1, ac, true, 1000, QStringLiteral("1000")},
                    {2, ac, true, 1000, QStringLiteral("333,3")}}
        << false
        << QStringList{QStringLiteral("играет 999,812 Гц (−188 ppm)"),
                       QStringLiteral("играет 333,112 Гц (−565 ppm)")}
        << QVector<double>{999.812, 333.112};
    // A custom channel's own box shows its fit; the custom box keeps the request.
    QTest::newRow("custom 1 Hz and 3000 Hz triangle beside 1234.567 Hz")
        << Channels{{1, Sine, true, 1000, {}},
                    {2, ac, true, 1000, QStringLiteral("1234,567")},
                    {3, Triangle, true, 1000, QStringLiteral("3000")}}
        << true
        << QStringList{QStringLiteral("играет 0,953793 Гц (−4,6 %)"),
                       QStringLiteral("играет 1234,446 Гц (−98 ppm)"),
                       QStringLiteral("играет 2999,916 Гц (−28 ppm)")}
        << QVector<double>{1.0, 1234.446, 2999.916};
    QTest::newRow("exact: 1000 and 500 Hz")
        << Channels{{1, ac, true, 1000, QStringLiteral("1000")},
                    {2, Triangle, true, 1000, QStringLiteral("500")}}
        << true << QStringList{QString(), QString()} << QVector<double>{1000.0, 500.0};
}

void TestPlayedValues::movedFrequencyMarked()
{
    QFETCH(Channels, channels);
    QFETCH(bool, custom);
    QFETCH(QStringList, tips);
    QFETCH(QVector<double>, shown);
    ProgramWindow w(custom);
    setUp(w, channels);
    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);

    QStringList noted;
    for (int n = 1; n <= tips.size(); ++n) {
        QTRY_COMPARE(toolTip(w.frequency(n), BoxMarks::fit), tips.at(n - 1));
        QCOMPARE(w.frequency(n)->value(), shown.at(n - 1));
        QCOMPARE(BoxMarks::mark(w.voltage(n), BoxMarks::clip), nullptr);
        if (!tips.at(n - 1).isEmpty())
            noted << QStringLiteral("канал %1: %2").arg(n).arg(tips.at(n - 1));
    }
    // The start's one line names every channel moved; none, none.
    const QString line = noted.isEmpty() ? QString() : "Не как показано: " + noted.join("; ");
    if (!line.isEmpty())
        QTRY_COMPARE(w.rig.statusMessage(), line);
    else
        QVERIFY(!w.rig.statusMessage().contains(QStringLiteral("канал")));
    // The custom box still shows what the user typed there.
    for (const Typed& c : channels)
        if (c.shape >= 0 && c.number == channels.last().number)
            QCOMPARE(w.customFrequency()->value(), typedHertz(c));

    // The marks tell what the service recorded.
    const Recording run = w.stopAndRecord();
    QVERIFY(!run.tracks.isEmpty());
    const PlainPattern plain = PlainPattern::fit(typedList(run, channels), run.dacFrequency, true);
    for (int i = 0; i < run.tracks.size(); ++i) {
        const int n = run.tracks.at(i).output;
        if (n > tips.size() || tips.at(n - 1).isEmpty())
            continue;
        const QString played = QString(tips.at(n - 1)).section(' ', 1, 1).replace(',', '.');
        QVERIFY2(std::fabs(run.tracks.at(i).frequency - played.toDouble()) <=
                     1e-5 * plain.frequencies.at(i) + 1e-3,
                 qPrintable(QStringLiteral("output %1: recorded %2 Hz, mark %3")
                                .arg(n)
                                .arg(run.tracks.at(i).frequency, 0, 'f', 6)
                                .arg(tips.at(n - 1))));
    }
    // Nothing plays any more: no marks.
    for (int n = 1; n <= tips.size(); ++n)
        QTRY_COMPARE(BoxMarks::mark(w.frequency(n), BoxMarks::fit), nullptr);
}

void TestPlayedValues::startLineGoesWithTheMarks_data()
{
    QTest::addColumn<QString>("end"); // how the output ends
    QTest::newRow("Стоп") << QStringLiteral("stop");
    QTest::newRow("Обновить") << QStringLiteral("refresh");
    QTest::newRow("module lost") << QStringLiteral("lost");
}

// The start's line speaks of an output that plays: it goes when the marks go, however the
// output ends, and never stays to claim something of an output that no longer plays.
void TestPlayedValues::startLineGoesWithTheMarks()
{
    QFETCH(QString, end);
    // The window, with the service it runs on at hand to lose it.
    struct Window : ProgramWindow
    {
        using ProgramWindow::ProgramWindow;
        void loseService() { service.kill(); }
    };
    ModalBoxes boxes; // the loss's error box
    Window w(false);
    setUp(w, Channels{{1, ac, true, 1000, {}}, {2, ac, true, 1000, QStringLiteral("1234,567")}});
    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(BoxMarks::mark(w.frequency(1), BoxMarks::fit) != nullptr, 20000);
    QTRY_VERIFY(w.rig.statusMessage().startsWith(QStringLiteral("Не как показано: канал 1: ")));

    if (end == QStringLiteral("stop"))
        w.click(w.startButton());
    else if (end == QStringLiteral("refresh"))
        w.rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"))->click();
    else
        w.loseService();
    QTRY_VERIFY_WITH_TIMEOUT(BoxMarks::mark(w.frequency(1), BoxMarks::fit) == nullptr, 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(!w.rig.statusMessage().startsWith(QStringLiteral("Не как")),
                              qPrintable(w.rig.statusMessage()), 30000);
    // Not later either, once everything has settled.
    QTRY_VERIFY_WITH_TIMEOUT(!w.startButton()->isChecked() || end == QStringLiteral("refresh"),
                             30000);
    QVERIFY2(!w.rig.statusMessage().startsWith(QStringLiteral("Не как")),
             qPrintable(w.rig.statusMessage()));
}

void TestPlayedValues::clippedOutputMarked_data()
{
    QTest::addColumn<Channels>("channels");
    QTest::addColumn<QStringList>("tips");         // of the voltage boxes of channels 1, 2, ...
    QTest::addColumn<QVector<double>>("extremes"); // recorded min and max of channel 1

    QTest::newRow("DC -5000 mV on 1 В")
        << Channels{{1, dc, false, -5000, {}}, {2, dc, true, -10000, {}}}
        << QStringList{QStringLiteral("срезается на −1 В (предел выхода)"), QString()}
        << QVector<double>{-1.0, -1.0};
    QTest::newRow("custom sine 8000 mV around 5000 mV on 7 В")
        << Channels{{1, Sine, true, 8000, QStringLiteral("500"), 5000}, {2, dc, false, -1000, {}}}
        << QStringList{QStringLiteral("срезается на +10 В (предел выхода)"), QString()}
        << QVector<double>{-3.0, 10.0};
    QTest::newRow("custom pulse both ways beyond 0.7 В")
        << Channels{{1, Pulse, false, 3000, QStringLiteral("100"), -1500},
                    {2, ac, false, 700, QStringLiteral("100")}}
        << QStringList{QStringLiteral("срезается на ±1 В (предел выхода)"), QString()}
        << QVector<double>{-1.0, 1.0};
}

void TestPlayedValues::clippedOutputMarked()
{
    QFETCH(Channels, channels);
    QFETCH(QStringList, tips);
    QFETCH(QVector<double>, extremes);
    ProgramWindow w(true);
    setUp(w, channels);
    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);
    QStringList noted;
    for (int n = 1; n <= tips.size(); ++n) {
        QTRY_COMPARE(toolTip(w.voltage(n), BoxMarks::clip), tips.at(n - 1));
        if (!tips.at(n - 1).isEmpty())
            noted << QStringLiteral("канал %1: %2").arg(n).arg(tips.at(n - 1));
    }
    QTRY_VERIFY2(w.rig.statusMessage().startsWith(QStringLiteral("Не как показано: ")),
                 qPrintable(w.rig.statusMessage()));
    for (const QString& note : noted)
        QVERIFY2(w.rig.statusMessage().contains(note), qPrintable(w.rig.statusMessage()));
    // Clipped as before: the output holds the range's limit.
    const Recording run = w.stopAndRecord();
    QVERIFY(!run.tracks.isEmpty());
    QCOMPARE(run.tracks.at(0).output, 1);
    QVERIFY2(
        std::fabs(run.tracks.at(0).min - extremes.at(0)) < 1e-3 &&
            std::fabs(run.tracks.at(0).max - extremes.at(1)) < 1e-3,
        qPrintable(
            QStringLiteral("min %1 max %2").arg(run.tracks.at(0).min).arg(run.tracks.at(0).max)));
}

// Five channels moved or clipped make a start line wider than the window: the status bar shows
// what fits, and the window keeps its width (it grew past a 1600-pixel screen before).
void TestPlayedValues::longStartLineKeepsTheWindowsWidth()
{
    ProgramWindow w(false);
    setUp(w, Channels{{1, ac, true, 1000, QStringLiteral("1000")},
                      {2, ac, false, 300, QStringLiteral("333,3")},
                      {3, ac, true, 2000, QStringLiteral("7777,7")},
                      {4, dc, false, -5000, {}},
                      {5, ac, true, 7000, QStringLiteral("31249")}});
    QCoreApplication::processEvents();
    const int widthBefore = w.rig.window->width();
    const int minimumBefore = w.rig.window->minimumSizeHint().width();
    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);
    QTRY_VERIFY(w.rig.statusMessage().count(QStringLiteral("канал")) == 5);
    QCoreApplication::processEvents();
    QVERIFY2(w.rig.window->minimumSizeHint().width() <= minimumBefore,
             qPrintable(QStringLiteral("%1 px, %2 before")
                            .arg(w.rig.window->minimumSizeHint().width())
                            .arg(minimumBefore)));
    QCOMPARE(w.rig.window->width(), widthBefore);
}

// At the window's own width a fitted frequency's mark stands beside the whole value, not over
// its last digits; once nothing plays the box is as it was.
void TestPlayedValues::markedBoxShowsItsWholeValue_data()
{
    QTest::addColumn<QString>("family"); // empty: the offscreen platform's own font
    QTest::newRow("offscreen font") << QString();
    QTest::newRow("X desktop without a theme") << QStringLiteral("Sans Serif");
}

void TestPlayedValues::markedBoxShowsItsWholeValue()
{
    QFETCH(QString, family);
    struct Font
    {
        const QFont before = QApplication::font();
        explicit Font(const QString& family)
        {
            if (!family.isEmpty())
                QApplication::setFont(QFont(family, 9));
        }
        ~Font() { QApplication::setFont(before); }
    } font(family);
    ProgramWindow w(false);
    setUp(w, Channels{{1, ac, true, 1000, QStringLiteral("1000")},
                      {2, ac, false, 300, QStringLiteral("333,3")},
                      {3, ac, true, 2000, QStringLiteral("7777,7")},
                      {4, dc, false, -5000, {}},
                      {5, ac, true, 7000, QStringLiteral("31249")}});
    w.rig.window->resize(w.rig.window->sizeHint());
    QCoreApplication::processEvents();
    const QSize boxBefore = w.frequency(5)->size();
    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);
    QTRY_VERIFY(BoxMarks::mark(w.frequency(5), BoxMarks::fit) != nullptr);
    QCoreApplication::processEvents();
    for (int n : {2, 3, 5}) {
        QDoubleSpinBox* box = w.frequency(n);
        QVERIFY2(BoxMarks::mark(box, BoxMarks::fit) != nullptr, qPrintable(QString::number(n)));
        auto* field = box->findChild<QLineEdit*>();
        QWidget* icon = nullptr;
        for (QWidget* child : field->findChildren<QWidget*>())
            if (child->isVisible())
                icon = child;
        QVERIFY(icon != nullptr);
        // Left-aligned text: the field's margins, the line edit's own 2 px, then the digits.
        const int textEnd = field->contentsRect().left() + field->textMargins().left() + 2 +
                            field->fontMetrics().horizontalAdvance(field->text());
        QVERIFY2(textEnd <= icon->geometry().left(),
                 qPrintable(QStringLiteral("channel %1: «%2» ends at %3 px, the mark starts at %4")
                                .arg(n)
                                .arg(field->text())
                                .arg(textEnd)
                                .arg(icon->geometry().left())));
    }
    QCOMPARE(w.frequency(5)->size(), boxBefore);
    const Recording run = w.stopAndRecord();
    QVERIFY(!run.tracks.isEmpty());
    QTRY_COMPARE(w.frequency(5)->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
}

// 1234.567 Hz fitted, "Точность частоты" 1 and then 3 again, then 1234.55 typed and Enter: the
// restart fits from 1234.55, not from the request before.
void TestPlayedValues::typedValueIsANewRequest()
{
    ProgramWindow w(false);
    setUp(w, Channels{{1, ac, true, 2000, QStringLiteral("1234,567")}});
    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);
    chooseFrequencyDecimals(w, 1);
    chooseFrequencyDecimals(w, 3);
    const int before = w.starts();
    w.typeInto(w.frequency(1), QStringLiteral("1234,55"));
    QTRY_COMPARE(w.frequency(1)->value(), 1234.55);
    QTest::keyClick(w.frequency(1), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(w.starts(), before + 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);
    const Recording run = w.stopAndRecord();
    QVERIFY(!run.tracks.isEmpty());

    CustomSignal typed;
    typed.channel = 1;
    typed.shape = Sine;
    typed.frequency = 1234.55;
    const double fit = PlainPattern::fit({typed}, run.dacFrequency, true).frequencies.at(0);
    const QString figures = QStringLiteral("recorded %1 Hz, box %2, plain fitting of 1234.55: %3")
                                .arg(run.tracks.at(0).frequency, 0, 'f', 6)
                                .arg(w.frequency(1)->value(), 0, 'f', 3)
                                .arg(fit, 0, 'f', 6);
    QVERIFY2(sameFrequency(run.tracks.at(0).frequency, fit), qPrintable(figures));
    QVERIFY2(w.frequency(1)->value() == std::round(fit * 1000) / 1000, qPrintable(figures));
}

// 123.456 + 654.321 Hz share no short common length: a stream fits them (-29 and -5 ppm) and
// marks the boxes, until the option is ticked; the restart after it plays them as typed.
void TestPlayedValues::exactStreamingPlaysTypedValues()
{
    const Channels channels{{1, ac, true, 5000, QStringLiteral("123,456")},
                            {2, ac, true, 5000, QStringLiteral("654,321")}};
    ProgramWindow w(false);
    setUp(w, channels);
    w.select(w.mode(), QStringLiteral("Потоковый"));
    QVERIFY(w.startGenerating());
    QTRY_VERIFY(BoxMarks::mark(w.frequency(1), BoxMarks::fit) != nullptr);
    QVERIFY(w.frequency(1)->value() != 123.456);

    chooseExactStreaming(w);
    QCOMPARE(QSettings(QStringLiteral("tervane.ini"), QSettings::IniFormat)
                 .value(QStringLiteral("VRD8/ExactStreaming"))
                 .toBool(),
             true);
    // Enter in a frequency box restarts with the option.
    const int before = w.starts();
    w.typeInto(w.frequency(1), QStringLiteral("123,456"));
    QTest::keyClick(w.frequency(1), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(w.starts(), before + 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);
    for (const Typed& c : channels) {
        QTRY_COMPARE(BoxMarks::mark(w.frequency(c.number), BoxMarks::fit), nullptr);
        QCOMPARE(w.frequency(c.number)->value(), typedHertz(c));
    }
    QVERIFY(!w.rig.statusMessage().contains(QStringLiteral("канал")));

    // Two seconds of the stream in the module, then the recording tells what played.
    auto* module = static_cast<ModuleVrd8*>(w.rig.window->hardwareEngine()->moduleObject());
    ModuleSenderVrd8* sender = ModuleVrd8Inspector(module).sender();
    QTRY_VERIFY_WITH_TIMEOUT(sender->streamedWords() >= 2 * 2 * 250000, 20000);
    const Recording run = w.stopAndRecord();
    QCOMPARE(run.mode, QStringLiteral("stream"));
    VERIFY_NO_UNDERRUNS(run.underruns);
    const QJsonArray measured = meterTracks(run);
    QCOMPARE(measured.size(), run.tracks.size());
    for (int i = 0; i < run.tracks.size(); ++i) {
        const double typed = typedHertz(channels.at(run.tracks.at(i).output - 1));
        const double frequency = measured.at(i).toObject()["frequency"].toDouble();
        QVERIFY2(std::fabs(frequency - typed) < 0.01e-6 * typed,
                 qPrintable(QStringLiteral("output %1: %2 Hz")
                                .arg(run.tracks.at(i).output)
                                .arg(frequency, 0, 'f', 9)));
    }
}

void TestPlayedValues::fitShownOnceStarted_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("Старт") << false;
    QTest::newRow("Enter while generating") << true;
}

void TestPlayedValues::fitShownOnceStarted()
{
    // The moment the box shows the fitted frequency, the service has already started the
    // module: the start the user waits for does not wait behind the window's own work.
    QFETCH(bool, restart);
    ProgramWindow w(false);
    setUp(w, Channels{{1, ac, true, 1000, QStringLiteral("1234,567")},
                      {2, ac, true, 2000, QStringLiteral("1000")}});
    if (restart) {
        QVERIFY(w.startGenerating());
        w.typeInto(w.frequency(1), QStringLiteral("2345,678"));
    }
    QDoubleSpinBox* box = w.frequency(1);
    const double typed = box->value();
    const int before = w.starts();
    int startsAtFit = -1;
    QObject::connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), box,
                     [&](double value) {
                         if (startsAtFit < 0 && value != typed)
                             startsAtFit = w.starts();
                     });
    if (restart)
        QTest::keyClick(box, Qt::Key_Enter);
    else
        QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(startsAtFit >= 0, 20000);
    QCOMPARE(startsAtFit, before + 1);
    QTRY_COMPARE_WITH_TIMEOUT(w.starts(), before + 1, 20000);
}

QTEST_MAIN(TestPlayedValues)
#include "tst_playedvalues.moc"
