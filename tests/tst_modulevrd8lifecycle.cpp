// The VRD8 module's lifecycle against the simulated crate service: opening (identity shown in
// the information form, refusals reported), starting and stopping from the GUI thread and from
// the module thread, restarting, and closing with 0 V put on every output first. The service's
// recordings are the evidence of what the module put out.
#include "support/capturedmessages.h"
#include "support/crateservice.h"
#include "support/modulehost.h"
#include "support/modulevrd8inspector.h"
#include "support/plainpattern.h"
#include "support/realtime.h"
#include "support/recording.h"
#include "support/servicetestcase.h"

#include <QLineEdit>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

namespace {

// The service writes a recording in the background after the stop; a sanitized service takes its
// time over it.
constexpr int recordingWaitMs = 60000;

const QString crate = QStringLiteral("VRT-0001");

// The default crate VRT-0001 as the built-in configuration has it, with extra lines for slot 2.
QString crateWithSlot2(const QString& slot2Lines)
{
    return QStringLiteral("[service]\n"
                          "record-seconds = 0.05\n"
                          "[crate VRT-0001]\n"
                          "[slot 2]\n"
                          "outputs = 8\n"
                          "serial = D8A10213\n"
                          "version = 2.14\n"
                          "%1\n"
                          "[slot 5]\n"
                          "serial = D8A10547\n"
                          "[slot 7]\n"
                          "outputs = 4\n"
                          "serial = D8B20734\n"
                          "version = 2.14\n")
        .arg(slot2Lines);
}

// How a library failure ends a report: the code and the library's text.
QString libraryText(int code)
{
    return QStringLiteral("Ошибка %1 (%2)")
        .arg(code)
        .arg(QTextCodec::codecForName("Windows-1251")->toUnicode(VRD8_GetErrorString(code)));
}

int countLines(const QString& log, const QString& part)
{
    return log.split('\n').filter(part).size();
}

// The frequency a sine typed with this many hertz gets when it is the only channel, by the plain
// reading of the fitting rules.
double plainFitting(double hertz, double dacFrequency, bool cyclic)
{
    CustomSignal sine;
    sine.channel = 1;
    sine.shape = Sine;
    sine.frequency = hertz;
    return PlainPattern::compute({sine}, dacFrequency, cyclic).frequencies.value(0);
}

} // namespace

class TestModuleVrd8Lifecycle : public ServiceTestCase
{
    Q_OBJECT

private slots:

    void openShowsTheModule_data();
    void openShowsTheModule();
    void refusedOpen_data();
    void refusedOpen();

    void startWithoutTheButtonStartsNothing();
    void startAndStop_data();
    void startAndStop();
    void restartWhileStreamingLeavesOneGeneration();
    void restartWithTheButtonReleasedDoesNothing();
    void restartDuringAnotherSelection();
    void restartDuringARefreshProbeStartsNothing();

    void closeZeroesEveryOutput_data();
    void closeZeroesEveryOutput();
    void closeStopsARunningOutputFirst();
    void failedCloseFreesTheDescriptor_data();
    void failedCloseFreesTheDescriptor();

private:
    bool startService(const QString& configuration = QString());
};

bool TestModuleVrd8Lifecycle::startService(const QString& configuration)
{
    return startRecordingService(configuration.isEmpty() ? crateWithSlot2(QString())
                                                         : configuration);
}

void TestModuleVrd8Lifecycle::openShowsTheModule_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("serial");

    QTest::newRow("8 outputs") << 2 << "VRD8-8"
                               << "D8A10213";
    QTest::newRow("4 outputs") << 7 << "VRD8-4"
                               << "D8B20734";
}

void TestModuleVrd8Lifecycle::openShowsTheModule()
{
    QFETCH(int, slot);
    QFETCH(QString, name);
    QFETCH(QString, serial);

    QVERIFY(startService());
    ModuleHost host;
    ModuleVrd8* module = host.module();
    QCOMPARE(module->serial(), QStringLiteral("?"));
    QVERIFY(!module->isOpened());

    QVERIFY(module->open(crate, slot));
    QVERIFY(module->isOpened());
    QCOMPARE(module->name(true), name);
    QCOMPARE(module->name(false), QStringLiteral("VRD8"));
    QCOMPARE(module->serial(), serial);
    auto* serialEdit = host.find<QLineEdit>("lineEditModuleSerial");
    auto* firmwareEdit = host.find<QLineEdit>("lineEditModuleFirmware");
    QVERIFY(serialEdit && firmwareEdit);
    QTRY_COMPARE(serialEdit->text(), serial);
    QTRY_COMPARE(firmwareEdit->text(), QStringLiteral("2.14"));

    QVERIFY(module->close());
    QVERIFY(!module->isOpened());
    QCOMPARE(module->serial(), QStringLiteral("?"));
}

void TestModuleVrd8Lifecycle::refusedOpen_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<bool>("holdElsewhere");
    QTest::addColumn<int>("code");

    QTest::newRow("busy") << "" << true << VRD8_E_BUSY;
    QTest::newRow("injected") << "fail-open = VRD8_E_HARDWARE" << false << VRD8_E_HARDWARE;
}

void TestModuleVrd8Lifecycle::refusedOpen()
{
    QFETCH(QString, faults);
    QFETCH(bool, holdElsewhere);
    QFETCH(int, code);

    QVERIFY(startService(crateWithSlot2(faults)));
    TVRD8 other;
    VRD8_Init(&other);
    if (holdElsewhere)
        QCOMPARE(VRD8_Open(&other, 0x7F000001, 11111, "VRT-0001", 2), 0);

    ModuleHost host;
    CapturedMessages messages;
    QVERIFY(!host.module()->open(crate, 2));
    QCOMPARE(
        messages.criticals(),
        QStringList{
            QStringLiteral("Не удалось установить связь с модулем. %1").arg(libraryText(code))});
    QVERIFY(messages.criticals().first().contains(QStringLiteral("Ошибка %1 (").arg(code)));
    QVERIFY(!host.module()->isOpened());
    QCOMPARE(host.module()->serial(), QStringLiteral("?"));
    QVERIFY(host.settle());
    QCOMPARE(host.find<QLineEdit>("lineEditModuleSerial")->text(), QString());
    if (holdElsewhere)
        VRD8_Close(&other);
}

void TestModuleVrd8Lifecycle::startWithoutTheButtonStartsNothing()
{
    QVERIFY(startService());
    ModuleHost host;
    ModuleVrd8* module = host.module();
    QVERIFY(module->open(crate, 2));
    QVERIFY(host.setChannel(1, true, QStringLiteral("AC"), 0, 500, 1000.0));

    QVERIFY(module->start(Manual));
    QVERIFY(!module->isRunning());
    QCOMPARE(countLines(service->log(), QStringLiteral(": config ")), 0);
    QVERIFY(module->close());
    // Only the zeroing of the close sequence was generated.
    QTRY_COMPARE_WITH_TIMEOUT(countRecordings(records->path()), 1, recordingWaitMs);
    QCOMPARE(readRecordings(records->path()).first().tracks.size(), 8);
}

void TestModuleVrd8Lifecycle::startAndStop_data()
{
    QTest::addColumn<bool>("fromModuleThread");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("recorded");

    QTest::newRow("GUI thread, cyclic") << false << "Циклический автогенератор"
                                        << "ring";
    QTest::newRow("GUI thread, streaming") << false << "Потоковый"
                                           << "stream";
    QTest::newRow("module thread, cyclic") << true << "Циклический автогенератор"
                                           << "ring";
    QTest::newRow("module thread, streaming") << true << "Потоковый"
                                              << "stream";
}

void TestModuleVrd8Lifecycle::startAndStop()
{
    QFETCH(bool, fromModuleThread);
    QFETCH(QString, mode);
    QFETCH(QString, recorded);

    QVERIFY(startService());
    ModuleHost host;
    ModuleVrd8* module = host.module();
    ModuleVrd8Inspector inspector(module);
    QVERIFY(module->open(crate, 2));
    QVERIFY(host.setChannel(1, true, QStringLiteral("AC"), 0, 500, 1000.0));
    QVERIFY(host.setMode(mode));
    QVERIFY(host.setStartWanted(true));
    QCOMPARE(module->start(ModuleUsage(1)), false); // only manual use is known
    QVERIFY(!module->isRunning());

    bool started = false;
    if (fromModuleThread)
        QVERIFY(host.inModuleThread([&] { started = module->start(Manual); }));
    else
        started = module->start(Manual);
    QVERIFY(started);
    QVERIFY(module->isRunning());
    QTRY_COMPARE(inspector.waveMovie()->state(), QMovie::Running);
    QVERIFY(host.find<QPushButton>("pushButtonStartStop")->isChecked());

    // In streaming mode the sender keeps the module fed: let it stream a few hundred periods.
    if (recorded == QStringLiteral("stream"))
        QTRY_VERIFY_WITH_TIMEOUT(inspector.sender()->streamedWords() >= 100000, 20000);

    bool stopped = false;
    if (fromModuleThread)
        QVERIFY(host.inModuleThread([&] { stopped = module->stop(); }));
    else
        stopped = module->stop();
    QVERIFY(stopped);
    QVERIFY(!module->isRunning());
    QTRY_COMPARE(inspector.waveMovie()->state(), QMovie::Paused);
    // The button stays pressed, so that a later start resumes the output.
    QVERIFY(host.find<QPushButton>("pushButtonStartStop")->isChecked());

    QTRY_COMPARE_WITH_TIMEOUT(countRecordings(records->path()), 1, recordingWaitMs);
    const Recording generation = readRecordings(records->path()).first();
    QCOMPARE(generation.mode, recorded);
    QCOMPARE(generation.tracks.size(), 1);
    QCOMPARE(generation.tracks[0].output, 1);
    QVERIFY(generation.tracks[0].divider);
    QVERIFY2(qAbs(generation.tracks[0].rms - 0.5) < 0.005,
             qPrintable(QString::number(generation.tracks[0].rms)));
    // The 500 mV and 1000 Hz typed, as the plain fitting rules put them out.
    const double expected =
        plainFitting(1000.0, generation.dacFrequency, recorded == QStringLiteral("ring"));
    QVERIFY2(qAbs(generation.tracks[0].frequency - expected) <= 1e-5 * expected,
             qPrintable(QStringLiteral("%1 Hz (plain fitting %2 Hz), %3 words, %4 samples")
                            .arg(generation.tracks[0].frequency)
                            .arg(expected)
                            .arg(generation.wordsReceived)
                            .arg(generation.tracks[0].volts.size())));
    if (recorded == QStringLiteral("stream"))
        QVERIFY2(generation.wordsReceived >= 100000,
                 qPrintable(QString::number(generation.wordsReceived)));
    VERIFY_NO_UNDERRUNS(generation.underruns);
}

void TestModuleVrd8Lifecycle::restartWhileStreamingLeavesOneGeneration()
{
    QVERIFY(startService());
    ModuleHost host;
    ModuleVrd8* module = host.module();
    QVERIFY(module->open(crate, 2));
    QVERIFY(module->start(Manual)); // selected; the button is not pressed yet
    QVERIFY(host.setChannel(1, true, QStringLiteral("AC"), 1, 2000, 400.0));
    QVERIFY(host.setMode(QStringLiteral("Потоковый")));
    QVERIFY(host.setStartWanted(true));
    QSignalSpy locks(module, &ModuleVrd8::lockControls);

    // The first restart starts the output, as pressing "Старт" does.
    QVERIFY(host.inModuleThread([&] { module->restartManual(); }));
    QVERIFY(module->isRunning());
    QTRY_COMPARE(countLines(service->log(), QStringLiteral("start stream")), 1);

    // A settings change while streaming: the module's own restart signal, queued.
    QVERIFY(QMetaObject::invokeMethod(module, "restart", Qt::QueuedConnection));
    QVERIFY(host.settle());
    QVERIFY(module->isRunning());
    QTRY_COMPARE(countLines(service->log(), QStringLiteral("start stream")), 2);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(service->log(), QStringLiteral(": stop ")), 1,
                              recordingWaitMs);

    // Two requests in a row (Enter pressed twice): one restart after the other.
    QVERIFY(QMetaObject::invokeMethod(module, "restartManual", Qt::QueuedConnection));
    QVERIFY(QMetaObject::invokeMethod(module, "restartManual", Qt::QueuedConnection));
    QVERIFY(host.settle());
    QVERIFY(module->isRunning());
    QTRY_COMPARE(countLines(service->log(), QStringLiteral("start stream")), 4);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(service->log(), QStringLiteral(": stop ")), 3,
                              recordingWaitMs);

    QCOMPARE(locks.count(), 8);
    for (int i = 0; i < locks.count(); ++i)
        QCOMPARE(locks.at(i).at(0).toBool(), i % 2 == 0);

    QVERIFY(module->stop());
    QTRY_COMPARE_WITH_TIMEOUT(countRecordings(records->path()), 4, recordingWaitMs);
    for (const Recording& generation : readRecordings(records->path())) {
        QCOMPARE(generation.mode, QStringLiteral("stream"));
        QCOMPARE(generation.tracks.size(), 1);
        QVERIFY(!generation.tracks[0].divider);
        // The 2000 mV and 400 Hz typed, every time.
        QVERIFY(qAbs(generation.tracks[0].rms - 2.0) < 0.02);
        const double expected = plainFitting(400.0, generation.dacFrequency, false);
        QVERIFY2(qAbs(generation.tracks[0].frequency - expected) <= 1e-5 * expected,
                 qPrintable(QStringLiteral("%1 Hz, plain fitting %2 Hz, %3 samples %4 words")
                                .arg(generation.tracks[0].frequency)
                                .arg(expected)
                                .arg(generation.tracks[0].volts.size())
                                .arg(generation.wordsReceived)));
        VERIFY_NO_UNDERRUNS(generation.underruns);
    }
}

void TestModuleVrd8Lifecycle::restartWithTheButtonReleasedDoesNothing()
{
    QVERIFY(startService());
    ModuleHost host;
    ModuleVrd8* module = host.module();
    QVERIFY(module->open(crate, 2));
    QSignalSpy locks(module, &ModuleVrd8::lockControls);
    QVERIFY(host.inModuleThread([&] { module->restartManual(); }));
    QVERIFY(!module->isRunning());
    QCOMPARE(locks.count(), 0);
    QCOMPARE(countLines(service->log(), QStringLiteral(": config ")), 0);
}

// "Старт" pressed and at once another slot picked: the restart runs in the module thread while
// the GUI thread closes the module, opens the other one and starts it, as the engine's selection
// does. The two do not interleave: no failure, no warning, and the newly selected module
// generates.
void TestModuleVrd8Lifecycle::restartDuringAnotherSelection()
{
    QVERIFY(startService());
    ModuleHost host;
    ModuleVrd8* module = host.module();
    QVERIFY(host.setChannel(1, true, QStringLiteral("AC"), 0, 500, 1000.0));
    QVERIFY(host.setStartWanted(true));
    CapturedMessages messages;
    int slot = 2;
    for (int round = 0; round < 10; ++round) {
        // Selected (generating at once: the button is pressed), then a change restarts it.
        QVERIFY(module->open(crate, slot));
        QVERIFY(module->start(Manual));
        const QString configured = QStringLiteral("slot %1: config").arg(slot);
        const int before = countLines(service->log(), configured);
        QVERIFY(QMetaObject::invokeMethod(module, "restartManual", Qt::QueuedConnection));
        // Serve the restart's widget reads until it has configured the module.
        QElapsedTimer timer;
        timer.start();
        while (countLines(service->log(), configured) == before && timer.elapsed() < 10000)
            QCoreApplication::processEvents();
        QCOMPARE(countLines(service->log(), configured), before + 1);

        slot = slot == 2 ? 5 : 2;
        if (module->isRunning())
            QVERIFY(module->stop());
        QVERIFY(module->close());
        QVERIFY(module->open(crate, slot));
        QVERIFY(module->start(Manual));
        QVERIFY(host.settle());
        QVERIFY(module->isRunning());
        QCOMPARE(module->serial(),
                 slot == 2 ? QStringLiteral("D8A10213") : QStringLiteral("D8A10547"));
        QVERIFY(module->close());
        QVERIFY2(messages.criticals().isEmpty(), qPrintable(messages.criticals().join('\n')));
        const QStringList warnings = messages.texts(QtWarningMsg).filter(QStringLiteral("Модуль"));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }
}

// A refresh closes the module and opens each slot in turn only to read its name. A change the
// user made just before (a restart, still queued) that lands then must not start the user's
// output on the slot being looked at.
void TestModuleVrd8Lifecycle::restartDuringARefreshProbeStartsNothing()
{
    QVERIFY(startService());
    ModuleHost host;
    ModuleVrd8* module = host.module();
    QVERIFY(host.setChannel(1, true, QStringLiteral("AC"), 0, 500, 1000.0));
    QVERIFY(host.setStartWanted(true));
    QVERIFY(module->open(crate, 2));
    QVERIFY(module->start(Manual));
    QVERIFY(module->isRunning());

    QVERIFY(module->stop());
    QVERIFY(module->close());
    QVERIFY(module->open(crate, 5)); // the refresh's look at slot 5
    QVERIFY(host.inModuleThread([&] { module->restartManual(); }));
    QVERIFY(!module->isRunning());
    QCOMPARE(countLines(service->log(), QStringLiteral("slot 5: config")), 0);
    QCOMPARE(countLines(service->log(), QStringLiteral("slot 5: start")), 0);
    QCOMPARE(module->name(true), QStringLiteral("VRD8-8"));
    QVERIFY(module->close());

    // Selected again after the refresh, it generates as before.
    QVERIFY(module->open(crate, 2));
    QVERIFY(module->start(Manual));
    QVERIFY(module->isRunning());
    QVERIFY(host.inModuleThread([&] { module->restartManual(); }));
    QVERIFY(module->isRunning());
    QVERIFY(module->close());
}

void TestModuleVrd8Lifecycle::closeZeroesEveryOutput_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("outputs");

    QTest::newRow("8 outputs") << 2 << 8;
    QTest::newRow("4 outputs") << 7 << 4;
}

void TestModuleVrd8Lifecycle::closeZeroesEveryOutput()
{
    QFETCH(int, slot);
    QFETCH(int, outputs);

    QVERIFY(startService());
    ModuleHost host;
    ModuleVrd8* module = host.module();
    ModuleVrd8Inspector inspector(module);
    QVERIFY(module->open(crate, slot));
    for (int n = 1; n <= outputs; ++n)
        QVERIFY(host.setChannel(n, true, QStringLiteral("DC"), 1, 1000 * n));
    QVERIFY(host.setStartWanted(true));
    QVERIFY(module->start(Manual));
    QVERIFY(module->isRunning());
    QVERIFY(module->stop());

    CapturedMessages messages;
    QVERIFY(module->close());
    QVERIFY(!module->isOpened());
    QVERIFY(messages.criticals().isEmpty());
    QCOMPARE(inspector.generationList().size(), outputs);
    QTRY_COMPARE_WITH_TIMEOUT(countRecordings(records->path()), 2, recordingWaitMs);
    const Recording levels = readRecordings(records->path()).at(0);
    QCOMPARE(levels.tracks.size(), outputs);
    for (const RecordedTrack& track : levels.tracks)
        QVERIFY(qAbs(track.mean - track.output) < 0.01);

    const Recording zero = readRecordings(records->path()).at(1);
    QCOMPARE(zero.mode, QStringLiteral("ring"));
    QCOMPARE(zero.divider, 60);
    QCOMPARE(zero.tracks.size(), outputs);
    for (int i = 0; i < outputs; ++i) {
        QCOMPARE(zero.tracks[i].output, i + 1);
        QVERIFY(!zero.tracks[i].divider);
        QCOMPARE(zero.tracks[i].min, 0.0);
        QCOMPARE(zero.tracks[i].max, 0.0);
    }
}

void TestModuleVrd8Lifecycle::closeStopsARunningOutputFirst()
{
    QVERIFY(startService());
    ModuleHost host;
    ModuleVrd8* module = host.module();
    QVERIFY(module->open(crate, 2));
    QVERIFY(host.setChannel(1, true, QStringLiteral("DC"), 1, 3000));
    QVERIFY(host.setMode(QStringLiteral("Потоковый")));
    QVERIFY(host.setStartWanted(true));
    QVERIFY(module->start(Manual));
    QVERIFY(module->isRunning());

    QVERIFY(module->close());
    QVERIFY(!module->isRunning());
    QVERIFY(!module->isOpened());
    QTRY_COMPARE_WITH_TIMEOUT(countRecordings(records->path()), 2, recordingWaitMs);
    // The 3000 mV typed were streamed up to the close, then 0 V went on every output.
    const Recording streamed = readRecordings(records->path()).at(0);
    QCOMPARE(streamed.mode, QStringLiteral("stream"));
    QCOMPARE(streamed.tracks.size(), 1);
    QVERIFY2(
        qAbs(streamed.tracks[0].min - 3.0) <= 10.0 / 32767 &&
            qAbs(streamed.tracks[0].max - 3.0) <= 10.0 / 32767,
        qPrintable(
            QStringLiteral("%1 .. %2 V").arg(streamed.tracks[0].min).arg(streamed.tracks[0].max)));
    VERIFY_NO_UNDERRUNS(streamed.underruns);
    QCOMPARE(readRecordings(records->path()).at(1).tracks.size(), 8);
    QCOMPARE(readRecordings(records->path()).at(1).tracks[0].max, 0.0);
}

void TestModuleVrd8Lifecycle::failedCloseFreesTheDescriptor_data()
{
    QTest::addColumn<QString>("fault");        // lasting, on slot 2
    QTest::addColumn<QStringList>("reported"); // the close's critical messages

    QTest::newRow("zeroing")
        << QStringLiteral("fail-config = VRD8_E_HARDWARE")
        << QStringList{QStringLiteral("Не удалось установить настройки ЦАП: %1")
                           .arg(libraryText(VRD8_E_HARDWARE)),
                       QStringLiteral("Не удалось выставить нули на всех выходах модуля")};
    QTest::newRow("zeroing stop")
        << QStringLiteral("fail-stop-wait = VRD8_E_HARDWARE")
        << QStringList{QStringLiteral("Генерация остановлена с ошибкой. %1")
                           .arg(libraryText(VRD8_E_HARDWARE)),
                       QStringLiteral("Не удалось выставить нули на всех выходах модуля")};
    QTest::newRow("close") << QStringLiteral("fail-close = VRD8_E_HARDWARE")
                           << QStringList{
                                  QStringLiteral("Не удалось завершить работу с модулем. %1")
                                      .arg(libraryText(VRD8_E_HARDWARE))};
}

// A close that fails is reported and returns false, but leaves the descriptor free: the next
// module opens, and closes with its outputs zeroed, however often the faulty one fails.
void TestModuleVrd8Lifecycle::failedCloseFreesTheDescriptor()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, reported);
    QVERIFY(startService(crateWithSlot2(fault)));
    ModuleHost host;
    ModuleVrd8* module = host.module();
    for (int round = 0; round < 2; ++round) {
        CapturedMessages messages;
        if (module->open(crate, 2)) {
            QVERIFY(!module->close());
            QCOMPARE(messages.criticals(), reported);
        }
        QVERIFY(!module->isOpened());
        QCOMPARE(module->serial(), QStringLiteral("?"));

        messages.clear();
        QVERIFY(module->open(crate, 5));
        QCOMPARE(module->serial(), QStringLiteral("D8A10547"));
        QVERIFY(module->close());
        QVERIFY2(messages.criticals().isEmpty(), qPrintable(messages.criticals().join('\n')));
    }
    // Slot 5's zeroing reached its outputs each time.
    QTRY_VERIFY(countRecordings(records->path()) >= 2);
    for (const Recording& recording : readRecordings(records->path()))
        if (recording.tracks.size() == 8 && recording.tracks[0].max == 0.0)
            return;
    QFAIL("no zeroing of slot 5 recorded");
}

QTEST_MAIN(TestModuleVrd8Lifecycle)
#include "tst_modulevrd8lifecycle.moc"
