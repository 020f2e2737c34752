// A long streaming run of the real main window at the highest word rate (four AC channels of
// kHz sines, divider 60: 125 kHz each, 500000 words/s) against the simulated crate service,
// sampling this process's resident memory. Started by hand, not by ctest: scripts/soak runs it
// with TERVANE_SOAK_SECONDS set; it skips otherwise. At the end it prints one "soak:" line per
// figure: the service's underruns, resident memory first/last/max, log lines; the run fails on
// any underrun, an error box, or an output whose RMS or frequency is not what was typed.
#include "app/mainwindow.h"
#include "app/messagehandler.h"
#include "support/crateservice.h"
#include "support/mainwindowrig.h"
#include "support/modalboxes.h"
#include "support/programlog.h"
#include "support/recording.h"
#include "support/servicelog.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <cmath>
#include <cstdio>

namespace {

// Resident memory of this process in KiB, from /proc.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = status.readAll();
    const int at = text.indexOf("VmRSS:");
    if (at < 0)
        return -1;
    const int end = text.indexOf('\n', at);
    return text.mid(at + 6, end - at - 6).trimmed().split(' ').first().toLongLong();
}

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void streamAtHighestRate();
};

void TestSoak::streamAtHighestRate()
{
    const int seconds = qEnvironmentVariableIntValue("TERVANE_SOAK_SECONDS");
    if (seconds <= 0)
        QSKIP("soak run only: set TERVANE_SOAK_SECONDS (scripts/soak)");

    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1251"));
    const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
    auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    WorkingDirectory directory;
    QTemporaryDir records;
    // A configuration replaces the built-in crates: the one module this run uses, and a short
    // streaming record so the service's memory stays small.
    const QString configuration = QStringLiteral("[service]\nrecord-seconds = 1\n"
                                                 "record-stream-seconds = 1\n"
                                                 "[crate VRT-0001]\n[slot 2]\ntype = vrd8\n"
                                                 "outputs = 8\n");
    CrateService service;
    QVERIFY(service.start(configuration, records.path()));

    ModalBoxes boxes;
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
    // Four outputs, as typed: RMS millivolts and hertz (each tiles the pattern exactly).
    const int millivolts[4] = {1000, 1500, 500, 2000};
    const double hertz[4] = {1000, 2500, 5000, 12500};
    QWidget* controls = rig.moduleControls();
    for (int channel = 1; channel <= 8; ++channel) {
        auto* group = controls->findChild<QGroupBox*>(QStringLiteral("groupBoxCh%1").arg(channel));
        QVERIFY(group);
        group->setChecked(channel <= 4);
    }
    for (int channel = 1; channel <= 4; ++channel) {
        auto* type =
            controls->findChild<QComboBox*>(QStringLiteral("comboBoxVoltageTypeCh%1").arg(channel));
        auto* range =
            controls->findChild<QComboBox*>(QStringLiteral("comboBoxRangeCh%1").arg(channel));
        auto* voltage =
            controls->findChild<QSpinBox*>(QStringLiteral("spinBoxVoltageCh%1").arg(channel));
        auto* frequency = controls->findChild<QDoubleSpinBox*>(
            QStringLiteral("doubleSpinBoxFrequencyCh%1").arg(channel));
        QVERIFY(type && range && voltage && frequency);
        type->setCurrentIndex(type->findText(QStringLiteral("AC")));
        QTRY_COMPARE(voltage->minimum(), 0);
        range->setCurrentIndex(range->findText(QStringLiteral("7 В")));
        // The module thread sets the limits of the range; a value is typed once they show.
        QTRY_COMPARE(voltage->maximum(), 7000);
        QTRY_VERIFY(voltage->isEnabled() && frequency->isEnabled());
        voltage->setValue(millivolts[channel - 1]);
        frequency->setValue(hertz[channel - 1]);
        QTRY_COMPARE(voltage->value(), millivolts[channel - 1]);
        QTRY_COMPARE(frequency->value(), hertz[channel - 1]);
    }
    auto* mode = rig.moduleSettings()->findChild<QComboBox*>(QStringLiteral("comboBoxMode"));
    QVERIFY(mode);
    mode->setCurrentIndex(mode->findText(QStringLiteral("Потоковый")));
    auto* start =
        rig.moduleSettings()->findChild<QPushButton*>(QStringLiteral("pushButtonStartStop"));
    QVERIFY(start);
    start->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(ServiceLog(service.log()).count("slot 2: start stream") == 1, 30000);

    // Sampling, not waiting for a condition: the run lasts as long as asked.
    const qint64 first = residentKiB();
    qint64 last = first;
    qint64 most = first;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < qint64(seconds) * 1000) {
        QTest::qWait(5000);
        last = residentKiB();
        most = qMax(most, last);
        std::printf("soak: at %lld s RSS %lld KiB\n", clock.elapsed() / 1000, last);
        std::fflush(stdout);
    }
    start->setChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("Старт"), 20000);
    rig.close();
    service.stop();

    qint64 underruns = -1;
    double rate = 0;
    int divider = -1;
    QVector<RecordedTrack> tracks;
    for (const Recording& recording : readRecordings(records.path()))
        if (recording.mode == QLatin1String("stream")) {
            underruns = recording.underruns;
            rate = recording.dacFrequency;
            divider = recording.divider;
            tracks = recording.tracks;
        }
    const QByteArray log = directory.read(QStringLiteral("tervane.log"));
    std::printf("soak: seconds %d\n", seconds);
    std::printf("soak: stream divider %d dac-frequency %.0f Hz\n", divider, rate);
    std::printf("soak: underruns %lld\n", underruns);
    std::printf("soak: RSS first %lld KiB last %lld KiB max %lld KiB\n", first, last, most);
    std::printf("soak: log lines %d\n", logLines(log));
    std::printf("soak: error boxes %d\n", int(boxes.boxes.size()));
    std::fflush(stdout);
    for (const RecordedTrack& track : tracks)
        std::printf("soak: output %d rms %.4f V frequency %.3f Hz\n", track.output, track.rms,
                    track.frequency);
    std::fflush(stdout);
    QCOMPARE(underruns, qint64(0));
    QCOMPARE(boxes.boxes.size(), 0);
    QCOMPARE(tracks.size(), 4);
    // Tracks follow the channel table, whose order is the form's; each names its output.
    for (const RecordedTrack& track : tracks) {
        QVERIFY(track.output >= 1 && track.output <= 4);
        const int i = track.output - 1;
        QVERIFY2(std::fabs(track.rms - millivolts[i] / 1000.0) < 2e-3,
                 qPrintable(QString::number(track.rms)));
        QVERIFY2(std::fabs(track.frequency - hertz[i]) < 1e-3 * hertz[i],
                 qPrintable(QString::number(track.frequency)));
    }
}

QTEST_MAIN(TestSoak)
#include "manual_soak.moc"
