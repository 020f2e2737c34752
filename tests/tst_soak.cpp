// A long streaming run of the real main window at the highest DAC rate (one channel, divider 60:
// 500 kHz) against the simulated crate service, sampling this process's resident memory. Run by
// scripts/soak, which sets TERVANE_SOAK_SECONDS; skipped otherwise. At the end it prints one
// "soak:" line per figure: the service's underruns, resident memory first/last/max, log lines.
#include "app/mainwindow.h"
#include "app/messagehandler.h"
#include "support/crateservice.h"
#include "support/mainwindowrig.h"
#include "support/modalboxes.h"
#include "support/recording.h"
#include "support/servicelog.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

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

int logLines(const QByteArray& text)
{
    static const QRegularExpression start(QStringLiteral(
        "(^|\\n)\\[\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d [WEIF]\\] "));
    int count = 0;
    auto it = start.globalMatch(QString::fromLatin1(text));
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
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
    for (int channel = 1; channel <= 8; ++channel) {
        auto* group = rig.moduleControls()->findChild<QGroupBox*>(
            QStringLiteral("groupBoxCh%1").arg(channel));
        QVERIFY(group);
        group->setChecked(channel == 1);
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
    for (const Recording& recording : readRecordings(records.path()))
        if (recording.mode == QLatin1String("stream")) {
            underruns = recording.underruns;
            rate = recording.dacFrequency;
            divider = recording.divider;
        }
    const QByteArray log = directory.read(QStringLiteral("tervane.log"));
    std::printf("soak: seconds %d\n", seconds);
    std::printf("soak: stream divider %d dac-frequency %.0f Hz\n", divider, rate);
    std::printf("soak: underruns %lld\n", underruns);
    std::printf("soak: RSS first %lld KiB last %lld KiB max %lld KiB\n", first, last, most);
    std::printf("soak: log lines %d\n", logLines(log));
    std::printf("soak: error boxes %d\n", int(boxes.boxes.size()));
    std::fflush(stdout);
    QVERIFY(underruns >= 0);
    QCOMPARE(boxes.boxes.size(), 0);
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
