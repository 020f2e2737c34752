// The preview («Набор» → «Предпросмотр») in the real program: the offscreen main window on the
// simulated service, recording. What the preview says a set-up plays is what the next «Старт»
// plays, as cratesim-measure finds it in the recording: the frequency to what the meter resolves,
// the levels at the output within one code step. Its traces are a min/max envelope per pixel
// column: a thousand periods across 500 columns fill every column from trough to crest. Opening
// it, and editing while it is open, starts nothing and sends the module nothing.
#include "app/previewwindow.h"
#include "app/setupmenu.h"
#include "core/outputcheck.h"
#include "core/setupfile.h"
#include "core/waveformfile.h"
#include "support/meter.h"
#include "support/programwindow.h"
#include "support/realtime.h"
#include "support/recording.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_scale_map.h>

#include <cmath>

#ifndef CRATESIM_MEASURE_EXECUTABLE
#define CRATESIM_MEASURE_EXECUTABLE ""
#endif

namespace {

// What the meter gives for one output of a recording.
struct Measured
{
    double min, max, mean, rms, frequency;
};

QVector<Measured> measure(const Recording& run)
{
    QVector<Measured> all;
    for (const QJsonValue& value : meterTracks(run)) {
        const QJsonObject track = value.toObject();
        all.append({track["min"].toDouble(), track["max"].toDouble(), track["mean"].toDouble(),
                    track["rms"].toDouble(), track["frequency"].toDouble()});
    }
    return all;
}

// One step of the output's 16-bit code, and the meter's six printed decimals.
double codeStep(bool divider)
{
    return OutputCheck::rangeLimit(divider) / 32767.0 + 1e-6;
}

SetupChannel ac(OutputRange range, int millivolts, double hertz)
{
    return {true, VoltageType::AC, range, millivolts, hertz};
}

SetupChannel dc(OutputRange range, int millivolts)
{
    return {true, VoltageType::DC, range, millivolts, 1.0};
}

SetupChannel custom(OutputRange range, int32_t shape, int amplitude, double hertz, int offset,
                    double phase = 0.0)
{
    return {true, VoltageType::Custom, range, 0, 1.0, shape, amplitude, hertz, offset, phase};
}

constexpr OutputRange direct = OutputRange::OneToOne;
constexpr OutputRange low = OutputRange::OneToTen;

class PreviewProgram : public ProgramWindow
{
public:
    PreviewProgram() : ProgramWindow(true) {}

    // «Набор» → «Предпросмотр», as the user picks it.
    PreviewWindow* openPreview()
    {
        QAction* action = rig.find<QAction>(QStringLiteral("actionSetupPreview"));
        if (action == nullptr)
            return nullptr;
        action->trigger();
        return menu()->previewWindow();
    }
    // Opens setup through the menu's own reader, from a file written for it.
    bool useSetup(const Setup& setup)
    {
        const QString path = folder.filePath(QStringLiteral("preview.tvs"));
        return SetupFile::write(setup, path, nullptr) && menu()->open(path);
    }

    // What the service has logged so far: one line per event of every client.
    QString serviceLog() const { return service.log(); }

    QTemporaryDir folder;
};

bool waitUpToDate(PreviewWindow* preview)
{
    return QTest::qWaitFor(
        [preview] { return preview->upToDate() && preview->preview() != nullptr; }, 30000);
}

QString tableText(const PreviewWindow* preview, int row, int column)
{
    const auto* table = preview->findChild<QTableWidget*>(QStringLiteral("tableFigures"));
    const QTableWidgetItem* item = table == nullptr ? nullptr : table->item(row, column);
    return item == nullptr ? QString() : item->text();
}

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void figuresAreWhatPlays_data();
    void figuresAreWhatPlays();
    void exactStreamIsWhatPlays();
    void envelopeFillsEveryColumn();
    void previewWhileStoppedStartsNothing();
};

void TestPreview::initTestCase()
{
    if (QString(CRATESIM_MEASURE_EXECUTABLE).isEmpty())
        QSKIP("built against a vendor's crate libraries: no simulated crate system to test");
}

void TestPreview::figuresAreWhatPlays_data()
{
    QTest::addColumn<Setup>("setup");
    Setup mixed;
    mixed.channels[0] = ac(direct, 2000, 1234.567);
    mixed.channels[1] = custom(low, Triangle, 800, 300.0, -100);
    mixed.channels[2] = dc(direct, -2500);
    QTest::newRow("moved fits: 1234.567 Hz AC, 300 Hz triangle, a level") << mixed;

    Setup shapes;
    shapes.channels[0] = custom(direct, Saw, 3000, 2000.0, -1500);
    shapes.channels[1] = custom(direct, Pulse, 4000, 1000.0, 500);
    shapes.channels[3] = ac(low, 500, 333.3);
    shapes.channels[5] = dc(low, 750);
    QTest::newRow("saw, pulse, 333.3 Hz AC, eight outputs") << shapes;

    // Beyond the divider's 1 V the output holds its limit: the figures are cut there.
    Setup clipped;
    clipped.channels[0] = custom(low, Sine, 1500, 1000.0, 0);
    clipped.channels[1] = ac(direct, 1000, 7.0);
    QTest::newRow("a sine cut at 1 V beside 7 Hz") << clipped;

    Setup phased;
    phased.channels[0] = custom(direct, Sine, 2000, 1000.0, 0);
    phased.channels[1] = custom(direct, Sine, 2000, 1000.0, 0, 90.0);
    phased.channels[3] = custom(direct, Triangle, 2000, 777.7, -1000, 120.0);
    phased.channels[4] = custom(low, Pulse, 800, 1234.567, -400, 359.9);
    QTest::newRow("phases: a cosine beside a sine, a triangle, a pulse") << phased;

    // A period from a file, 500 values at 250000 per second: one per sample beside a sine.
    static QTemporaryDir files;
    QByteArray text = "# rate=250000\n";
    for (int i = 0; i < 500; ++i)
        text += QByteArray::number(2.5 * std::sin(2 * M_PI * i / 500) * (i % 100 < 50 ? 1 : 0.4),
                                   'g', 17) +
                "\n";
    QFile file(files.filePath(QStringLiteral("period.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    file.close();
    Setup fromFile;
    fromFile.channels[0] = custom(direct, Table, 2500, 500.0, 0);
    fromFile.channels[0].waveform.path = file.fileName();
    fromFile.channels[0].waveform.hash = WaveformFile::hashOf(text);
    fromFile.channels[1] = custom(direct, Sine, 1000, 321.0, 200);
    QTest::newRow("a period from a file beside a sine") << fromFile;

    Setup adjusted;
    adjusted.dividerAdjustment = true;
    adjusted.channels[0] = ac(direct, 3000, 1000.0);
    QTest::newRow("divider adjusted, 1000 Hz") << adjusted;
}

void TestPreview::figuresAreWhatPlays()
{
    QFETCH(Setup, setup);
    PreviewProgram w;
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QVERIFY(w.useSetup(setup));
    PreviewWindow* preview = w.openPreview();
    QVERIFY(preview != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QVERIFY(waitUpToDate(preview));
    const PreviewPointer shown = preview->preview();
    QVERIFY2(shown->ok(), qPrintable(shown->problemText()));

    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(!w.waitBoxVisible(), 20000);
    const Recording run = w.stopAndRecord();
    QVERIFY2(!run.tracks.isEmpty(), "no recording");
    QCOMPARE(run.mode, QStringLiteral("ring"));
    QCOMPARE(shown->dacFrequency(), run.dacFrequency);
    QCOMPARE(shown->divider(), run.divider);
    const QVector<Measured> measured = measure(run);
    QCOMPARE(measured.size(), run.tracks.size());
    QCOMPARE(shown->traces().size(), run.tracks.size());

    for (int i = 0; i < run.tracks.size(); ++i) {
        const PatternPreview::Trace& trace = shown->traces().at(i);
        const RecordedTrack& track = run.tracks.at(i);
        const Measured& meter = measured.at(i);
        const QString figures =
            QStringLiteral("%1: preview %2 Hz, min %3 max %4 mean %5 rms %6; meter %7 Hz, min "
                           "%8 max %9 mean %10 rms %11")
                .arg(trace.name)
                .arg(trace.fitted, 0, 'f', 6)
                .arg(trace.minimum, 0, 'f', 6)
                .arg(trace.maximum, 0, 'f', 6)
                .arg(trace.mean, 0, 'f', 6)
                .arg(trace.rms, 0, 'f', 6)
                .arg(meter.frequency, 0, 'f', 6)
                .arg(meter.min, 0, 'f', 6)
                .arg(meter.max, 0, 'f', 6)
                .arg(meter.mean, 0, 'f', 6)
                .arg(meter.rms, 0, 'f', 6);
        qInfo("%s", qPrintable(figures));
        QCOMPARE(trace.output, track.output);
        QCOMPARE(trace.divider, track.divider);
        QCOMPARE(tableText(preview, i, 0), trace.name);
        const double step = codeStep(track.divider);
        QVERIFY2(std::fabs(trace.minimum - meter.min) <= step, qPrintable(figures));
        QVERIFY2(std::fabs(trace.maximum - meter.max) <= step, qPrintable(figures));
        QVERIFY2(std::fabs(trace.mean - meter.mean) <= step, qPrintable(figures));
        QVERIFY2(std::fabs(trace.rms - meter.rms) <= step, qPrintable(figures));
        // A period from a file plays its values, not only its offset.
        if (trace.shape == Table)
            QVERIFY2(trace.maximum - trace.minimum > 1.0, qPrintable(figures));
        if (trace.shape != Line && trace.maximum - trace.minimum > 0.001)
            QVERIFY2(sameFrequency(meter.frequency, trace.fitted), qPrintable(figures));
        // Sample for sample what plays from the start, every channel's phase included.
        const int count = std::min(4096, int(track.volts.size()));
        QVector<double> levels(count);
        shown->levels(i, levels.data(), 0, count);
        for (int x = 0; x < count; ++x)
            QVERIFY2(std::fabs(levels.at(x) - track.volts.at(x)) <= step,
                     qPrintable(figures + QStringLiteral(": sample %1 previewed %2, played %3")
                                              .arg(x)
                                              .arg(levels.at(x), 0, 'f', 6)
                                              .arg(track.volts.at(x), 0, 'f', 6)));
    }
}

// With ExactStreaming a stream plays the requests, which share no short common length here (a
// fitted stream plays them -29 and -5 ppm off): the preview says so and shows the samples that
// play.
void TestPreview::exactStreamIsWhatPlays()
{
    Setup setup;
    setup.mode = GenerationMode::Streaming;
    setup.exactStreaming = true;
    setup.channels[0] = custom(direct, Sine, 5000, 123.456, 0);
    setup.channels[1] = custom(direct, Saw, 4000, 654.321, -2000, 90.0);
    PreviewProgram w;
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QVERIFY(w.useSetup(setup));
    PreviewWindow* preview = w.openPreview();
    QVERIFY(preview != nullptr);
    QVERIFY(waitUpToDate(preview));
    const PreviewPointer shown = preview->preview();
    QVERIFY2(shown->ok(), qPrintable(shown->problemText()));
    QVERIFY(shown->exactStream());
    const auto* summary = preview->findChild<QLabel*>(QStringLiteral("labelSummary"));
    QVERIFY(summary != nullptr);
    QVERIFY2(summary->text().startsWith(QStringLiteral("Потоковый, точная частота;")),
             qPrintable(summary->text()));

    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(!w.waitBoxVisible(), 20000);
    const Recording run = w.stopAndRecord();
    QCOMPARE(run.mode, QStringLiteral("stream"));
    VERIFY_NO_UNDERRUNS(run.underruns);
    const QVector<Measured> measured = measure(run);
    QCOMPARE(measured.size(), 2);
    for (int i = 0; i < run.tracks.size(); ++i) {
        const PatternPreview::Trace& trace = shown->traces().at(i);
        const RecordedTrack& track = run.tracks.at(i);
        QCOMPARE(trace.output, track.output);
        QCOMPARE(trace.fitted, trace.requested);
        QCOMPARE(tableText(preview, i, 5), QStringLiteral("—"));
        if (trace.shape == Sine)
            QVERIFY2(std::fabs(measured.at(i).frequency - trace.requested) <
                         0.01e-6 * trace.requested,
                     qPrintable(QString::number(measured.at(i).frequency, 'f', 9)));
        const int count = std::min(1 << 18, int(track.volts.size()));
        QVector<double> levels(count);
        shown->levels(i, levels.data(), 0, count);
        for (int x = 0; x < count; ++x)
            QVERIFY2(std::fabs(levels.at(x) - track.volts.at(x)) <= codeStep(false),
                     qPrintable(QStringLiteral("%1: sample %2 previewed %3, played %4")
                                    .arg(trace.name)
                                    .arg(x)
                                    .arg(levels.at(x), 0, 'f', 6)
                                    .arg(track.volts.at(x), 0, 'f', 6)));
    }
}

void TestPreview::envelopeFillsEveryColumn()
{
    // 1000 periods of 1000 Hz in the 250000 samples the 1 Hz channel needs: two periods per
    // column of 500. A plot that took one sample per column would draw them as a flat line.
    Setup setup;
    setup.channels[0] = ac(direct, 0, 1.0);
    setup.channels[1] = ac(direct, 1000, 1000.0);
    PreviewProgram w;
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QVERIFY(w.useSetup(setup));
    PreviewWindow* preview = w.openPreview();
    QVERIFY(preview != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QVERIFY(waitUpToDate(preview));
    QCOMPARE(preview->preview()->length(), 250000);
    QCOMPARE(preview->preview()->traces().at(1).periods, 1000);

    QwtPlot* plot = preview->patternPlot();
    QWidget* canvas = plot->canvas();
    for (int attempt = 0; attempt < 5 && canvas->contentsRect().width() != 500; ++attempt) {
        preview->resize(preview->width() + 500 - canvas->contentsRect().width(), preview->height());
        QTRY_VERIFY(preview->upToDate());
    }
    QCOMPARE(canvas->contentsRect().width(), 500);
    preview->showWhole();
    QVERIFY(waitUpToDate(preview));

    const QwtPlotCurve* curve = nullptr;
    for (QwtPlotItem* item : plot->itemList(QwtPlotItem::Rtti_PlotCurve))
        if (item->title().text() == QStringLiteral("Выход 2 (прямой)"))
            curve = static_cast<const QwtPlotCurve*>(item);
    QVERIFY(curve != nullptr);
    QCOMPARE(int(curve->dataSize()), 2 * 500);
    const QRgb colour = curve->pen().color().rgb();

    const QImage picture = canvas->grab().toImage();
    const QwtScaleMap volts = plot->canvasMap(QwtPlot::yLeft);
    const double peak = 1.4142135623730951;
    const int crest = qRound(volts.transform(peak));
    const int trough = qRound(volts.transform(-peak));
    const QRect inside = canvas->contentsRect();
    int short_ = 0;
    QString firstShort;
    for (int x = inside.left(); x <= inside.right(); ++x) {
        int top = -1;
        int bottom = -1;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            if (picture.pixel(x, y) == colour) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        if (top < 0 || std::abs(top - crest) > 1 || std::abs(bottom - trough) > 1) {
            if (short_++ == 0)
                firstShort = QStringLiteral("column %1: rows %2..%3, crest %4, trough %5")
                                 .arg(x)
                                 .arg(top)
                                 .arg(bottom)
                                 .arg(crest)
                                 .arg(trough);
        }
    }
    QVERIFY2(short_ == 0, qPrintable(QStringLiteral("%1 of %2 columns short of the swing; %3")
                                         .arg(short_)
                                         .arg(inside.width())
                                         .arg(firstShort)));
}

void TestPreview::previewWhileStoppedStartsNothing()
{
    PreviewProgram w;
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    Setup setup;
    setup.channels[0] = ac(direct, 1000, 1000.0);
    QVERIFY(w.useSetup(setup));
    // Closing the modules the start-up looked at put 0 V on their outputs: those generations are
    // the program's, before the preview; the service writes their recordings in the background.
    QTRY_VERIFY_WITH_TIMEOUT(w.everythingRecorded(), 60000);
    const int starts = w.starts();
    const int recordings = w.recordingCount();
    const QString serviceBefore = w.serviceLog();
    PreviewWindow* preview = w.openPreview();
    QVERIFY(preview != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QVERIFY(waitUpToDate(preview));
    QCOMPARE(preview->preview()->traces().at(0).requested, 1000.0);

    // An edit while it is open: the preview follows, the module stays as it was.
    w.typeInto(w.frequency(1), QStringLiteral("250"));
    QTest::keyClick(w.frequency(1), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(preview->preview()->traces().at(0).requested, 250.0, 10000);
    QVERIFY(waitUpToDate(preview));
    QCOMPARE(preview->preview()->traces().at(0).fitted, 250.0);

    QVERIFY(!w.startButton()->isChecked());
    QCOMPARE(w.starts(), starts);
    QCOMPARE(w.recordingCount(), recordings);
    // Nothing reached the service: no reset, configuration or data.
    QCOMPARE(w.serviceLog(), serviceBefore);
}

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
