// cratesim-measure on the service's recordings: it names every track as the summary does, fits
// the frequency precisely at the exact rate (also near half the rate), reports the gaps of a
// stream, speaks JSON for scripts and draws a picture of the outputs.
#include "support/moduledescriptor.h"
#include "support/recording.h"
#include "support/servicetestcase.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <cmath>

#ifndef CRATESIM_MEASURE_EXECUTABLE
#define CRATESIM_MEASURE_EXECUTABLE ""
#endif

namespace {

// The meter's standard output; empty when it failed.
QString measure(const QStringList& arguments)
{
    QProcess process;
    process.start(CRATESIM_MEASURE_EXECUTABLE, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The channel table the program uses for eight outputs: track 3 is output 4.
const std::vector<int> kEightOutputs = {1, 2, 4, 5, 8, 6, 7, 3};

} // namespace

class TestCratesimMeasure : public ServiceTestCase
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QString(CRATESIM_MEASURE_EXECUTABLE).isEmpty())
            QSKIP("built against a vendor's crate libraries: no simulated crate system to test");
    }
    void preciseFrequency_data();
    void preciseFrequency();
    void gapsJsonAndPicture();
};

void TestCratesimMeasure::preciseFrequency_data()
{
    QTest::addColumn<int>("cycles"); // in the pattern of one second
    QTest::addColumn<bool>("divider");
    QTest::newRow("31,249 Hz, near half the rate") << 31249 << false;
    QTest::newRow("12,345 Hz through the divider") << 12345 << true;
    QTest::newRow("7 Hz") << 7 << false;
}

void TestCratesimMeasure::preciseFrequency()
{
    QFETCH(int, cycles);
    QFETCH(bool, divider);
    QVERIFY(startRecordingService(QString()));
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    std::vector<int> outputs = kEightOutputs;
    if (divider)
        outputs[2] = -outputs[2];
    QCOMPARE(module.configure(outputs, 60, true), VRD8_OK); // 62.5 kHz per output
    // One second of pattern: a whole number of cycles on track 3, levels on the others.
    const int frames = 62500;
    const double amplitude = divider ? 0.7 : 7.0;
    std::vector<double> volts(8 * size_t(frames), 0.25);
    for (int f = 0; f < frames; ++f)
        volts[8 * size_t(f) + 2] = amplitude * std::sin(2 * M_PI * double(cycles) * f / frames);
    QCOMPARE(module.send(module.words(volts)), int(volts.size()));
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    QCOMPARE(VRD8_DACStopRequest(&module.d), VRD8_OK);
    QTRY_COMPARE_WITH_TIMEOUT(countRecordings(records->path()), 1, 30000);
    const Recording r = readRecordings(records->path())[0];

    const QString output = measure({r.wavPath});
    QVERIFY2(output.contains("\nrate 62500.000000\n"), qPrintable(output));
    const QRegularExpression line(
        QString("track 3 output 4 %1 min \\S+ max \\S+ mean \\S+ rms \\S+ frequency (\\S+)")
            .arg(divider ? "divider" : "direct"));
    const QRegularExpressionMatch m = line.match(output);
    QVERIFY2(m.hasMatch(), qPrintable(output));
    const double frequency = m.captured(1).toDouble();
    QVERIFY2(std::fabs(frequency - cycles) < 1e-6 * cycles,
             qPrintable(QString::number(frequency, 'f', 6)));
    // The summary gives the same figure.
    QVERIFY(std::fabs(r.tracks[2].frequency - frequency) < 1e-6);
    QVERIFY(output.contains("track 8 output 3 direct min "));
}

void TestCratesimMeasure::gapsJsonAndPicture()
{
    QVERIFY(startRecordingService(QString()));
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.configure({-3, 6}, 60, false), VRD8_OK);
    QCOMPARE(module.send(module.words(ModuleDescriptor::sines(2, 10000, 0.9))), 20000); // 40 ms
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    QTRY_VERIFY_WITH_TIMEOUT(service->log().contains("underrun at"), 10000);
    QCOMPARE(module.send(module.words(ModuleDescriptor::sines(2, 10000, 0.9, 10000))), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(service->log().count("underrun at") == 2, 10000);
    QCOMPARE(VRD8_DACStopRequest(&module.d), VRD8_OK);
    QTRY_COMPARE_WITH_TIMEOUT(countRecordings(records->path()), 1, 30000);
    const Recording r = readRecordings(records->path())[0];
    QCOMPARE(r.underruns, qint64(2));
    QFile summaryFile(QString(r.wavPath).replace(".wav", ".txt"));
    QVERIFY(summaryFile.open(QIODevice::ReadOnly));
    const QString summary = QString::fromUtf8(summaryFile.readAll());
    // The summary adds up every gap: the first two listed, the rest until the stop.
    const QRegularExpression listed("underrun (\\d) = at (\\S+) s for (\\S+) s");
    double listedSeconds = 0.0;
    for (auto it = listed.globalMatch(summary); it.hasNext();)
        listedSeconds += it.next().captured(3).toDouble();
    const QRegularExpressionMatch total =
        QRegularExpression("gap-seconds = (\\S+)\n").match(summary);
    QVERIFY2(total.hasMatch(), qPrintable(summary));
    QVERIFY(listedSeconds > 0.0);
    QVERIFY2(std::fabs(total.captured(1).toDouble() - listedSeconds) < 2e-6, qPrintable(summary));

    const QString text = measure({r.wavPath});
    QVERIFY2(text.contains(QRegularExpression("\ngaps 2 first at 0\\.04\\d+ s total 0\\.\\d+ s\n")),
             qPrintable(text));
    QVERIFY2(text.contains("track 1 output 3 divider") && text.contains("track 2 output 6 direct"),
             qPrintable(text));

    const QJsonObject json =
        QJsonDocument::fromJson(measure({r.wavPath, "--json"}).toUtf8()).object();
    QCOMPARE(json["rate"].toDouble(), 250000.0);
    QCOMPARE(json["gaps"].toObject()["count"].toInt(), 2);
    QCOMPARE(json["gaps"].toObject()["total_seconds"].toDouble(), total.captured(1).toDouble());
    const QJsonArray tracks = json["tracks"].toArray();
    QCOMPARE(tracks.size(), 2);
    QCOMPARE(tracks[0].toObject()["name"].toString(), QString("output 3 divider"));
    QVERIFY(std::fabs(tracks[0].toObject()["max"].toDouble() - 0.9) < 1e-3);

    // The picture: a panel per output over the window asked for, with the trace drawn in it.
    const QString picture = records->filePath("outputs.png");
    QVERIFY(!measure({r.wavPath, "--plot", picture, "--from", "0.01", "--to", "0.03"}).isEmpty());
    const QImage image(picture);
    QCOMPARE(image.size(), QSize(1400, 2 * 220));
    for (int panel = 0; panel < 2; ++panel) {
        int traced = 0;
        for (int y = panel * 220; y < (panel + 1) * 220; ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                traced += c.blue() > 150 && c.red() < 100;
            }
        QVERIFY2(traced > 500, qPrintable(QString::number(traced)));
    }
}

QTEST_MAIN(TestCratesimMeasure)
#include "tst_cratesim_measure.moc"
