// The main window against the simulated crate service, as a user meets it: the crate and slot
// lists, the indicators, "Обновить", the error pop-ups of the program's message handler, and
// closing while the module generates. Each test runs in a fresh working directory with its own
// service on a free port.
#include "support/crateservice.h"
#include "support/mainwindowrig.h"
#include "support/modalboxes.h"
#include "support/programtestcase.h"
#include "support/realtime.h"
#include "support/recording.h"
#include "support/servicelog.h"
#include "vrd8api.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

namespace {

const QString noService = QStringLiteral("Нет связи со службой");

int logCount(const CrateService& service, const QString& pattern)
{
    return ServiceLog(service.log()).count(pattern);
}

// The module in that slot of VRT-0001 generates: a start after its n-th open (every close also
// runs a short 0 V generation, so only a start that follows the open counts).
bool generatesAfterOpen(const CrateService& service, int slot, int n)
{
    const ServiceLog log(service.log());
    const int opened = log.nth(QStringLiteral("VRT-0001 slot %1: opened").arg(slot), n);
    return opened >= 0 &&
           log.find(QStringLiteral("VRT-0001 slot %1: start").arg(slot), opened) > opened;
}

// Threads the program started and has not ended yet: Qt names them after their class.
int programThreads()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "QThread")
            ++count;
    }
    return count;
}

QString moduleSerialShown(const MainWindowRig& rig)
{
    auto* line = rig.window->findChild<QLineEdit*>(QStringLiteral("lineEditModuleSerial"));
    return line ? line->text() : QStringLiteral("(no information form)");
}

QString firmwareShown(const MainWindowRig& rig)
{
    auto* line = rig.window->findChild<QLineEdit*>(QStringLiteral("lineEditModuleFirmware"));
    return line ? line->text() : QStringLiteral("(no information form)");
}

const QStringList defaultSlots{QStringLiteral("Слот 2 - VRD8-8"), QStringLiteral("Слот 5 - VRD8-8"),
                               QStringLiteral("Слот 7 - VRD8-4")};

} // namespace

class TestMainWindowService : public ProgramTestCase
{
    Q_OBJECT

private slots:
    void noServiceAtStartThenRefresh();
    void defaultCrates();
    void anotherSlot();
    void fourOutputModule();
    void slotThatCannotBeOpened();
    void crateWithoutModules();
    void firstCrateWithoutModulesSecondWith();
    void refreshReplacesListsWhenTheReportArrives();
    void busyNoticeEndsWithTheSearch();
    void refreshWhileGenerating();
    void failedCloseBlamesNoOtherClient();
    void closingWhileGenerating();
};

// Without a service: the error pop-up, nothing listed, grey indicators, module areas off. Once
// the service runs, "Обновить" finds the crates although no report ever gave the permit back.
void TestMainWindowService::noServiceAtStartThenRefresh()
{
    ModalBoxes boxes;
    MainWindowRig rig;
    rig.open(true);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.contains(QStringLiteral("Ошибка"), noService), 20000);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().icon, QMessageBox::Critical);
    QCOMPARE(rig.crateList()->count(), 0);
    QCOMPARE(rig.slotList()->count(), 0);
    QCOMPARE(rig.crateLed(), QStringLiteral("gray"));
    QCOMPARE(rig.moduleLed(), QStringLiteral("gray"));
    QVERIFY(rig.moduleAreasDisabled());
    QVERIFY(
        directory->read(QStringLiteral("tervane.log")).contains("] " + noService.toLocal8Bit()));

    // Still nothing there: the next search fails the same way, and can be repeated.
    auto* update = rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"));
    update->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 2, 20000);

    CrateService service;
    QVERIFY(service.start());
    update->click();
    QTRY_COMPARE_WITH_TIMEOUT(items(rig.crateList()),
                              (QStringList{QStringLiteral("VRT-0001"), QStringLiteral("VRT-0002")}),
                              20000);
    QCOMPARE(items(rig.slotList()), defaultSlots);
    QTRY_COMPARE(rig.moduleLed(), QStringLiteral("green"));
    QCOMPARE(rig.crateLed(), QStringLiteral("green"));
    QVERIFY(rig.moduleAreasEnabled());
    QCOMPARE(boxes.boxes.size(), 2);

    // From now on the permit works as usual: the lists answer the user.
    rig.slotList()->setCurrentIndex(1);
    QTRY_COMPARE(moduleSerialShown(rig), QStringLiteral("D8A10547"));
}

// The built-in crates: the first VRD8 of the first crate becomes current.
void TestMainWindowService::defaultCrates()
{
    CrateService service;
    QVERIFY(service.start());
    ModalBoxes boxes;
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
    QCOMPARE(items(rig.crateList()),
             (QStringList{QStringLiteral("VRT-0001"), QStringLiteral("VRT-0002")}));
    QCOMPARE(rig.crateList()->currentIndex(), 0);
    QCOMPARE(items(rig.slotList()), defaultSlots);
    QCOMPARE(rig.slotList()->currentIndex(), 0);
    QCOMPARE(rig.crateLed(), QStringLiteral("green"));
    QVERIFY(rig.moduleAreasEnabled());
    QTRY_COMPARE(moduleSerialShown(rig), QStringLiteral("D8A10213"));
    QTRY_COMPARE(firmwareShown(rig), QStringLiteral("2.14"));
    QVERIFY(boxes.boxes.isEmpty());
    // Opened once to be listed, once to be used; only the first module is in use.
    QCOMPARE(logCount(service, QStringLiteral("VRT-0001 slot 2: opened")), 2);
    QCOMPARE(logCount(service, QStringLiteral("VRT-0001 slot 5: opened")), 1);
}

void TestMainWindowService::anotherSlot()
{
    CrateService service;
    QVERIFY(service.start());
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(moduleSerialShown(rig), QStringLiteral("D8A10213"), 20000);

    rig.slotList()->setCurrentIndex(2);
    QCOMPARE(rig.moduleLed(), QStringLiteral("green"));
    QVERIFY(rig.moduleAreasEnabled());
    QTRY_COMPARE(moduleSerialShown(rig), QStringLiteral("D8B20734"));
    // The previous module was closed before the new one was opened.
    QTRY_COMPARE(logCount(service, QStringLiteral("VRT-0001 slot 2: released")), 2);
    QCOMPARE(logCount(service, QStringLiteral("VRT-0001 slot 7: opened")), 2);

    rig.slotList()->setCurrentIndex(0);
    QCOMPARE(rig.moduleLed(), QStringLiteral("green"));
    QTRY_COMPARE(moduleSerialShown(rig), QStringLiteral("D8A10213"));
}

// Slot 7 holds a VRD8 with 4 outputs: the panels of outputs 5-8 are disabled and say why, "Все
// каналы" ticks the four. Back on an 8-output module all panels are offered again.
void TestMainWindowService::fourOutputModule()
{
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start(QString(), records.path()));
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(moduleSerialShown(rig), QStringLiteral("D8A10213"), 20000);
    auto* state = rig.window->findChild<QLabel*>(QStringLiteral("labelState"));
    QVERIFY(state != nullptr);
    QCOMPARE(state->text(), QStringLiteral("Остановлено"));
    auto group = [&rig](int n) {
        return rig.window->findChild<QGroupBox*>(QStringLiteral("groupBoxCh%1").arg(n));
    };
    QCheckBox* all = nullptr;
    for (QCheckBox* box : rig.window->findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("Все каналы"))
            all = box;
    QVERIFY(all != nullptr);

    rig.slotList()->setCurrentIndex(2);
    QTRY_COMPARE(moduleSerialShown(rig), QStringLiteral("D8B20734"));
    QTRY_VERIFY(!group(5)->isEnabled());
    for (int n = 1; n <= 8; ++n) {
        QCOMPARE(group(n)->isEnabled(), n <= 4);
        QCOMPARE(group(n)->toolTip(), n <= 4 ? QString() : QStringLiteral("Модуль имеет 4 выхода"));
    }
    QTest::mouseClick(all, Qt::LeftButton);
    QTRY_COMPARE(all->checkState(), Qt::Checked);
    for (int n = 1; n <= 8; ++n)
        QTRY_COMPARE(group(n)->isChecked(), n <= 4);

    // "Старт" plays the four outputs the module has, each at the voltage typed into its box.
    for (int n = 1; n <= 4; ++n) {
        auto* voltage =
            rig.window->findChild<QSpinBox*>(QStringLiteral("spinBoxVoltageCh%1").arg(n));
        QVERIFY(voltage != nullptr);
        voltage->setFocus();
        voltage->selectAll();
        QTest::keyClicks(voltage, QString::number(100 * n));
        QTest::keyClick(voltage, Qt::Key_Return);
        QTRY_COMPARE(voltage->value(), 100 * n);
    }
    QTest::mouseClick(rig.moduleStartButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(generatesAfterOpen(service, 7, 2), 30000);
    // The controls take input again once the restart has ended.
    QTRY_VERIFY(state->text().startsWith(QStringLiteral("Генерация")));
    rig.moduleStartButton()->click();
    // The generation, not the search's 0 V.
    QList<Recording> recorded;
    auto generation = [&recorded, &records]() -> const Recording* {
        recorded = readRecordings(records.path());
        for (const Recording& recording : recorded)
            if (recording.tracks.size() == 4 && recording.tracks[0].max > 0)
                return &recording;
        return nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(generation() != nullptr, 20000);
    const Recording* played = generation();
    VERIFY_NO_UNDERRUNS(played->underruns);
    for (const RecordedTrack& track : played->tracks)
        QVERIFY2(
            qAbs(track.rms * 1000 - 100 * track.output) < 1,
            qPrintable(
                QStringLiteral("output %1: %2 V rms").arg(track.output).arg(track.rms, 0, 'f', 6)));

    rig.slotList()->setCurrentIndex(0);
    QTRY_COMPARE(moduleSerialShown(rig), QStringLiteral("D8A10213"));
    for (int n = 1; n <= 8; ++n) {
        QTRY_VERIFY(group(n)->isEnabled());
        QCOMPARE(group(n)->toolTip(), QString());
    }
}

// A module someone else holds: red indicator, areas off, the module's error pops up; the next
// slot works again.
void TestMainWindowService::slotThatCannotBeOpened()
{
    CrateService service;
    QVERIFY(service.start());
    ModalBoxes boxes;
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);

    TVRD8 other;
    VRD8_Init(&other);
    QCOMPARE(VRD8_Open(&other, 0x7F000001, 11111, "VRT-0001", 5), 0);
    rig.slotList()->setCurrentIndex(1);
    QCOMPARE(rig.moduleLed(), QStringLiteral("red"));
    QVERIFY(rig.moduleAreasDisabled());
    QTRY_VERIFY(!boxes.boxes.isEmpty());
    QCOMPARE(boxes.boxes.first().title, QStringLiteral("Ошибка"));

    rig.slotList()->setCurrentIndex(2);
    QCOMPARE(rig.moduleLed(), QStringLiteral("green"));
    QVERIFY(rig.moduleAreasEnabled());
    VRD8_Close(&other);
}

// A crate without a VRD8: red crate indicator, no slots, the module closed; back to the first
// crate, its first module is current again.
void TestMainWindowService::crateWithoutModules()
{
    CrateService service;
    QVERIFY(service.start());
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);

    rig.crateList()->setCurrentIndex(1);
    QCOMPARE(rig.crateLed(), QStringLiteral("red"));
    QCOMPARE(rig.moduleLed(), QStringLiteral("gray"));
    QCOMPARE(rig.slotList()->count(), 0);
    QVERIFY(rig.moduleAreasDisabled());
    QTRY_COMPARE(logCount(service, QStringLiteral("VRT-0001 slot 2: released")), 2);
    // No module is current: no serial or firmware of the closed one is shown.
    QTRY_COMPARE(moduleSerialShown(rig), QString());
    QTRY_COMPARE(firmwareShown(rig), QString());

    rig.crateList()->setCurrentIndex(0);
    QCOMPARE(rig.crateLed(), QStringLiteral("green"));
    QCOMPARE(rig.moduleLed(), QStringLiteral("green"));
    QCOMPARE(items(rig.slotList()), defaultSlots);
    QCOMPARE(rig.slotList()->currentIndex(), 0);
    QVERIFY(rig.moduleAreasEnabled());
    QTRY_COMPARE(logCount(service, QStringLiteral("VRT-0001 slot 2: opened")), 3);
    QTRY_COMPARE(moduleSerialShown(rig), QStringLiteral("D8A10213"));
    QTRY_COMPARE(firmwareShown(rig), QStringLiteral("2.14"));
    // Filling the slot list selected nothing by itself: only the first module was opened.
    QCOMPARE(logCount(service, QStringLiteral("VRT-0001 slot 5: opened")), 1);
}

void TestMainWindowService::firstCrateWithoutModulesSecondWith()
{
    CrateService service;
    QVERIFY(service.start(QStringLiteral("[crate EMPTY-1]\n[slot 1]\ntype = 0x1111\n"
                                         "[crate FULL-2]\n[slot 3]\n[slot 9]\noutputs = 4\n")));
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
    QCOMPARE(items(rig.crateList()),
             (QStringList{QStringLiteral("EMPTY-1"), QStringLiteral("FULL-2")}));
    QCOMPARE(rig.crateList()->currentIndex(), 1);
    QCOMPARE(items(rig.slotList()),
             (QStringList{QStringLiteral("Слот 3 - VRD8-8"), QStringLiteral("Слот 9 - VRD8-4")}));
    QCOMPARE(rig.crateLed(), QStringLiteral("green"));
    QVERIFY(rig.moduleAreasEnabled());
    QTRY_COMPARE(moduleSerialShown(rig), QStringLiteral("FULL-2-3"));
}

// "Обновить": grey and disabled at once, the search about 100 ms later, the lists keep their
// items until the report comes.
void TestMainWindowService::refreshReplacesListsWhenTheReportArrives()
{
    auto service = std::make_unique<CrateService>();
    QVERIFY(service->start(QStringLiteral("[crate OLD]\n[slot 4]\n")));
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);

    service.reset();
    auto replacement = std::make_unique<CrateService>();
    QVERIFY(replacement->start(QStringLiteral("[crate NEW-A]\n[crate NEW-B]\n[slot 6]\n")));
    QElapsedTimer clock;
    clock.start();
    rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"))->click();
    QCOMPARE(rig.moduleLed(), QStringLiteral("gray"));
    QVERIFY(rig.moduleAreasDisabled());
    QCOMPARE(items(rig.crateList()), QStringList{QStringLiteral("OLD")});
    QCOMPARE(items(rig.slotList()), QStringList{QStringLiteral("Слот 4 - VRD8-8")});

    QTRY_COMPARE_WITH_TIMEOUT(items(rig.crateList()),
                              (QStringList{QStringLiteral("NEW-A"), QStringLiteral("NEW-B")}),
                              20000);
    QVERIFY2(clock.elapsed() >= 95, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(items(rig.slotList()), QStringList{QStringLiteral("Слот 6 - VRD8-8")});
    QCOMPARE(rig.crateList()->currentIndex(), 1);
    QCOMPARE(rig.moduleLed(), QStringLiteral("green"));
    QVERIFY(rig.moduleAreasEnabled());
    replacement.reset();
    rig.close();
}

// "Обновить" pressed three times at once: the second and third are told that a search is under
// way; once that search has reported, the notice is gone.
void TestMainWindowService::busyNoticeEndsWithTheSearch()
{
    CrateService service;
    QVERIFY(service.start());
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
    auto* update = rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"));
    for (int click = 0; click < 3; ++click)
        update->click();
    const QString busy = QStringLiteral("Поиск оборудования уже идёт");
    QCOMPARE(rig.statusMessage(), busy);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
    QTRY_VERIFY(rig.statusMessage() != busy);
    QVERIFY(rig.moduleAreasEnabled());
}

// The user picks the second slot (slot 5) and presses the module's "Старт"; true once it
// generates.
bool generateOnSecondSlot(MainWindowRig& rig, const CrateService& service)
{
    rig.slotList()->setCurrentIndex(1);
    QPushButton* start = rig.moduleStartButton();
    if (!start || rig.moduleLed() != QLatin1String("green"))
        return false;
    start->click();
    return QTest::qWaitFor([&] { return generatesAfterOpen(service, 5, 2); }, 30000);
}

// A search while the module generates stops and closes it first; the report makes the module the
// user chose current again, and it generates again, since the start button stays pressed.
void TestMainWindowService::refreshWhileGenerating()
{
    CrateService service;
    QVERIFY(service.start());
    ModalBoxes boxes;
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
    QVERIFY(generateOnSecondSlot(rig, service));
    QCOMPARE(rig.moduleLed(), QStringLiteral("green"));

    rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"))->click();
    QCOMPARE(rig.moduleLed(), QStringLiteral("gray"));
    // The report makes slot 5 current again (opened once per search, once per use), not the
    // first slot of the crate.
    QTRY_VERIFY_WITH_TIMEOUT(generatesAfterOpen(service, 5, 4), 30000);
    QTRY_COMPARE(rig.moduleLed(), QStringLiteral("green"));
    QCOMPARE(rig.slotList()->currentIndex(), 1);
    QCOMPARE(logCount(service, QStringLiteral("VRT-0001 slot 2: opened")), 3);

    const ServiceLog log(service.log());
    const int generating = log.find(QStringLiteral("VRT-0001 slot 5: start"),
                                    log.nth(QStringLiteral("VRT-0001 slot 5: opened"), 2));
    const int stopped = log.find(QStringLiteral("VRT-0001 slot 5: stop"), generating);
    const int released = log.find(QStringLiteral("VRT-0001 slot 5: released"), stopped);
    const int scanned = log.find(QStringLiteral("VRT-0001 slot 2: opened"), generating);
    QVERIFY2(generating >= 0 && stopped > generating && released > stopped && scanned > released,
             qPrintable(log.lines.join('\n')));
    QVERIFY(boxes.boxes.isEmpty());
}

// One failed close of slot 2 during the first search: the program opens slot 2 again as its
// current module, never reporting its own module as held by another client, and once it lets
// go another client opens it.
void TestMainWindowService::failedCloseBlamesNoOtherClient()
{
    CrateService service;
    QVERIFY(service.start(QStringLiteral("[crate VRT-0001]\n[slot 2]\nserial = D8A10213\n"
                                         "fail-close = VRD8_E_HARDWARE 1\n[slot 5]\n")));
    ModalBoxes boxes;
    MainWindowRig rig;
    rig.open(true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.moduleLed() != QStringLiteral("gray"), 20000);
    const auto closeReported = [&] {
        for (const ModalBoxes::Box& box : boxes.boxes)
            if (box.text.startsWith(
                    QStringLiteral("Не удалось завершить работу с модулем. Ошибка -2016")))
                return true;
        return false;
    };
    QTRY_VERIFY(closeReported());
    QCOMPARE(rig.moduleLed(), QStringLiteral("green"));
    QCOMPARE(rig.slotList()->currentIndex(), 0);
    QTRY_COMPARE(moduleSerialShown(rig), QStringLiteral("D8A10213"));
    for (const ModalBoxes::Box& box : boxes.boxes)
        QVERIFY2(!box.text.contains(QStringLiteral("-2010")), qPrintable(box.text));
    QVERIFY(!service.log().contains("refused: held by"));

    rig.slotList()->setCurrentIndex(1);
    QCOMPARE(rig.moduleLed(), QStringLiteral("green"));
    TVRD8 other;
    VRD8_Init(&other);
    QTRY_COMPARE(VRD8_IsOpened(&other) == 0 ||
                     VRD8_Open(&other, 0x7F000001, 11111, "VRT-0001", 2) == VRD8_OK,
                 true);
    VRD8_Close(&other);
}

// Closing while generating: the window is disabled, says so, the outputs go to 0 V, the engine
// and its threads end, the settings are on disk.
void TestMainWindowService::closingWhileGenerating()
{
    QTemporaryDir records;
    CrateService service;
    QVERIFY(service.start(QString(), records.path()));
    const int threadsBefore = programThreads();
    ModalBoxes boxes;
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
    QVERIFY(generateOnSecondSlot(rig, service));
    const int threadsRunning = programThreads();
    QVERIFY(threadsRunning >= threadsBefore + 2);

    QVERIFY(rig.window->close());
    QVERIFY(!rig.window->isVisible());
    QVERIFY(!rig.window->isEnabled());
    QCOMPARE(rig.statusMessage(), QStringLiteral("Завершение работы"));
    const QByteArray log = directory->read(QStringLiteral("tervane.log"));
    QVERIFY(log.contains(" I] " + QStringLiteral("Завершение работы").toLocal8Bit()));
    // The engine's and the module's threads have ended (the system lets a joined thread go a
    // moment later).
    QTRY_VERIFY(programThreads() <= threadsRunning - 2);

    // Stopped, then closed, with the close sequence's 0 V on every output as the last generation.
    QTRY_COMPARE(logCount(service, QStringLiteral("VRT-0001 slot 5: released")), 2);
    const ServiceLog events(service.log());
    const int generating = events.find(QStringLiteral("VRT-0001 slot 5: start"),
                                       events.nth(QStringLiteral("VRT-0001 slot 5: opened"), 2));
    QVERIFY(events.find(QStringLiteral("VRT-0001 slot 5: stop"), generating) > generating);
    QTRY_VERIFY(countRecordings(records.path()) >= 2);
    const QList<Recording> recorded = readRecordings(records.path());
    const Recording& last = recorded.last();
    QVERIFY(!last.tracks.isEmpty());
    // It lasted at least one block (2 frames of eight outputs at 62.5 kHz: 1 ms, rounded up),
    // so that the 0 V reached the outputs.
    QVERIFY2(last.runSeconds >= 0.001, qPrintable(QString::number(last.runSeconds, 'f', 6)));
    for (const RecordedTrack& track : last.tracks) {
        QCOMPARE(track.min, 0.0);
        QCOMPARE(track.max, 0.0);
    }

    QSettings file(directory->file(QStringLiteral("tervane.ini")), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("Global/DisplayUpdateMs")).toInt(), 500);
    QCOMPARE(file.value(QStringLiteral("Global/ModuleMode")).toString(), QStringLiteral("Normal"));
    QVERIFY(file.childGroups().contains(QStringLiteral("VRD8")));

    rig.destroy();
    QTRY_COMPARE(programThreads(), threadsBefore);
    QVERIFY(boxes.boxes.isEmpty());
}

QTEST_MAIN(TestMainWindowService)
#include "tst_mainwindow_service.moc"
