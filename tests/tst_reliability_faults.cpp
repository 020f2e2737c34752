// Fault drills on the real main window against the simulated crate service: every fault the
// service can inject, and the service lost while the module streams. In each the program shows
// the failure, stays usable and closes within a few seconds.
#include "support/crateservice.h"
#include "support/mainwindowrig.h"
#include "support/modalboxes.h"
#include "support/programtestcase.h"
#include "support/realtime.h"
#include "support/servicelog.h"

#include "vrd8api.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

namespace {

bool criticalStartingWith(const ModalBoxes& boxes, const QString& prefix)
{
    for (const ModalBoxes::Box& box : boxes.boxes)
        if (box.icon == QMessageBox::Critical && box.text.startsWith(prefix))
            return true;
    return false;
}

QString boxTexts(const ModalBoxes& boxes)
{
    QStringList texts;
    for (const ModalBoxes::Box& box : boxes.boxes)
        texts << box.text;
    return texts.join(QStringLiteral(" | "));
}

// Closing the window ends within this.
constexpr qint64 closeLimitMs = 10000;

int boxCount(const ModalBoxes& boxes, const QString& text)
{
    int count = 0;
    for (const ModalBoxes::Box& box : boxes.boxes)
        count += box.text == text;
    return count;
}

// Lines of the program's log that hold text.
int logLines(const QByteArray& log, const QString& text)
{
    return QString::fromLocal8Bit(log).split(QLatin1Char('\n')).filter(text).size();
}

QString slotName(int slot, int outputs)
{
    return QStringLiteral("Слот %1 - VRD8-%2").arg(slot).arg(outputs);
}

// Index of the first line of the service's log, at or after from, where that slot of that crate
// starts generating; -1 when there is none.
int startLine(const CrateService& service, const QString& crate, int slot, int from)
{
    return ServiceLog(service.log())
        .find(QStringLiteral("%1 slot %2: start").arg(crate).arg(slot), from);
}

// VRT-0001's slot 2 generates what the user asked for: it starts after its n-th open from line
// from on (a search opens it once to read its name and zeroes it when closing; the selection
// opens it again).
bool slot2GeneratesAfterOpen(const CrateService& service, int n, int from = 0)
{
    const ServiceLog log(service.log());
    int opened = from - 1;
    for (int i = 0; i < n && (i == 0 || opened >= 0); ++i)
        opened = log.find(QStringLiteral("VRT-0001 slot 2: opened"), opened + 1);
    return opened >= 0 && log.find(QStringLiteral("VRT-0001 slot 2: start"), opened) > opened;
}

const QString sendFailed = QStringLiteral("Ошибка при отправке данных модулю!");
QString noService()
{
    return QStringLiteral("Нет связи со службой");
}
const QString moduleGone = QStringLiteral("Потеряна связь с модулем");

} // namespace

class TestReliabilityFaults : public ProgramTestCase
{
    Q_OBJECT

private slots:
    void injectedFault_data();
    void injectedFault();
    void serviceLostWhileStreaming();
    void lastingFaultStaysWithItsModule_data();
    void lastingFaultStaysWithItsModule();
    void serviceLost_data();
    void serviceLost();
    void emulatorStartFails();
};

void TestReliabilityFaults::injectedFault_data()
{
    QTest::addColumn<QString>("fault");   // keys in the faulty module's section
    QTest::addColumn<bool>("generate");   // the fault shows when generation starts (else at
                                          // start-up: listing closes each module with 0 V)
    QTest::addColumn<QString>("message"); // the start of the box's text; empty: no box
    QTest::addColumn<bool>("listed");     // the faulty module is in the slot list

    QTest::newRow("open") << "fail-open = VRD8_E_HARDWARE" << false
                          << "Не удалось установить связь с модулем. Ошибка -2016" << false;
    QTest::newRow("reset") << "fail-reset = VRD8_E_HARDWARE" << true
                           << "Не удалось сбросить модуль: Ошибка -2016" << true;
    QTest::newRow("config") << "fail-config = VRD8_E_HARDWARE 1" << false
                            << "Не удалось установить настройки ЦАП: Ошибка -2016" << true;
    QTest::newRow("start") << "fail-start = VRD8_E_HARDWARE 1" << false
                           << "Не удалось запустить генерацию данных! Ошибка -2016" << true;
    QTest::newRow("stop-wait") << "fail-stop-wait = VRD8_E_HARDWARE 1" << false
                               << "Генерация остановлена с ошибкой. Ошибка -2016" << true;
    QTest::newRow("close") << "fail-close = VRD8_E_TIMEOUT 1" << false
                           << "Не удалось завершить работу с модулем. Ошибка -2004" << true;
    QTest::newRow("short sends") << "short-send = 100" << true
                                 << "Ошибка! Количество отправленных сэмплов не равно заданному!"
                                 << true;
    QTest::newRow("dropped connection") << "drop-after-words = 5000" << true << "Ошибка" << true;
    QTest::newRow("crate refused") << "" << false << "" << true;
}

// A crate C-1 with the faulty module in slot 2 and a sound one in slot 3 (a refused crate: a
// second crate C-2 refused as a whole). The failure is shown as the program's message; the sound
// module can be selected; closing ends in time.
void TestReliabilityFaults::injectedFault()
{
    QFETCH(QString, fault);
    QFETCH(bool, generate);
    QFETCH(QString, message);
    QFETCH(bool, listed);
    const bool refused = fault.isEmpty();
    const QString configuration =
        refused ? QStringLiteral("[crate C-1]\n[slot 2]\n[slot 3]\n[crate C-2]\nrefuse = yes\n"
                                 "[slot 4]\n")
                : QStringLiteral("[crate C-1]\n[slot 2]\n%1\n[slot 3]\n").arg(fault);
    CrateService service;
    QVERIFY2(service.start(configuration), qPrintable(service.log()));
    ModalBoxes boxes;
    MainWindowRig rig;
    rig.open(true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.slotList()->count() > 0, 20000);

    if (generate) {
        QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
        rig.moduleStartButton()->setChecked(true);
    }
    if (!message.isEmpty())
        QVERIFY2(QTest::qWaitFor([&] { return criticalStartingWith(boxes, message); }, 30000),
                 qPrintable(boxTexts(boxes)));
    if (refused) {
        rig.crateList()->setCurrentIndex(1);
        QCOMPARE(rig.crateLed(), QStringLiteral("red"));
        QCOMPARE(rig.slotList()->count(), 0);
        rig.crateList()->setCurrentIndex(0);
    }
    if (generate)
        rig.moduleStartButton()->setChecked(false);

    QCOMPARE(items(rig.slotList()).contains(QStringLiteral("Слот 2 - VRD8-8")), listed);
    // Whatever the faulty module did when the search closed it, the sound one is listed.
    // The sound module is there and answers.
    const QStringList slotNames = items(rig.slotList());
    const int sound = slotNames.indexOf(QStringLiteral("Слот 3 - VRD8-8"));
    QVERIFY2(sound >= 0, qPrintable(slotNames.join(',')));
    rig.slotList()->setCurrentIndex(sound);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
    QVERIFY(rig.moduleAreasEnabled());

    QElapsedTimer clock;
    clock.start();
    rig.close();
    QVERIFY2(clock.elapsed() < closeLimitMs, qPrintable(QString::number(clock.elapsed())));
}

// The service killed while the module streams: the failure is reported, the window answers,
// "Стоп" ends generation; once the service is back, "Обновить" finds the crates and the module
// generates again. Closing then ends in time.
void TestReliabilityFaults::serviceLostWhileStreaming()
{
    CrateService service;
    QVERIFY(service.start());
    ModalBoxes boxes;
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
    auto* mode = rig.moduleSettings()->findChild<QComboBox*>(QStringLiteral("comboBoxMode"));
    QVERIFY(mode);
    mode->setCurrentIndex(mode->findText(QStringLiteral("Потоковый")));
    QPushButton* start = rig.moduleStartButton();
    start->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(ServiceLog(service.log()).count("slot 2: start stream") == 1, 30000);

    service.kill();
    QVERIFY2(QTest::qWaitFor([&] { return criticalStartingWith(boxes, QStringLiteral("Ошибка")); },
                             30000),
             qPrintable(boxTexts(boxes)));
    // The window answers: the button goes back to "Старт" and generation ends.
    start->setChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("Старт"), 20000);

    QVERIFY(service.restart());
    rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 30000);
    QTRY_COMPARE(rig.crateList()->count(), 2);
    start->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(ServiceLog(service.log()).count("slot 2: start stream") >= 1, 30000);

    QElapsedTimer clock;
    clock.start();
    rig.close();
    QVERIFY2(clock.elapsed() < closeLimitMs, qPrintable(QString::number(clock.elapsed())));
    const QByteArray log = directory->read(QStringLiteral("tervane.log"));
    QVERIFY(log.contains("E] "));
    // The streams before the loss and after the service came back never ran dry.
    VERIFY_NO_UNDERRUNS(ServiceLog(service.log()).count("underrun at"));
}

void TestReliabilityFaults::lastingFaultStaysWithItsModule_data()
{
    QTest::addColumn<int>("faulty");       // VRT-0001's slot 2 or 5 carries the fault
    QTest::addColumn<QString>("fault");    // lasting: every call fails
    QTest::addColumn<bool>("listed");      // the faulty module is listed by the first search
    QTest::addColumn<bool>("listedAgain"); // and by the next one

    QTest::newRow("zeroing config, slot 2") << 2 << "fail-config = VRD8_E_HARDWARE" << true << true;
    QTest::newRow("zeroing config, slot 5") << 5 << "fail-config = VRD8_E_HARDWARE" << true << true;
    QTest::newRow("zeroing start, slot 2") << 2 << "fail-start = VRD8_E_HARDWARE" << true << true;
    QTest::newRow("zeroing stop, slot 5")
        << 5 << "fail-stop-wait = VRD8_E_HARDWARE" << true << true;
    // A failed close lets go of the module all the same: the next search finds it again.
    QTest::newRow("close failed, slot 2") << 2 << "fail-close = VRD8_E_HARDWARE" << true << true;
    QTest::newRow("close released, slot 5") << 5 << "fail-close = VRD8_E_TIMEOUT" << true << true;
    QTest::newRow("open, slot 2") << 2 << "fail-open = VRD8_E_HARDWARE" << false << false;
}

// A module with a lasting fault among healthy ones (VRT-0001 slots 2, 5 and 7, VRT-0002 slot 3):
// every search lists every healthy module, the faulty one as its own open allows; the module the
// window shows as current is the one that generates when "Старт" is pressed.
void TestReliabilityFaults::lastingFaultStaysWithItsModule()
{
    QFETCH(int, faulty);
    QFETCH(QString, fault);
    QFETCH(bool, listed);
    QFETCH(bool, listedAgain);
    const auto lines = [&](int slot) { return slot == faulty ? fault : QString(); };
    const QString configuration =
        QStringLiteral("[crate VRT-0001]\n[slot 2]\nserial = D8A10213\n%1\n"
                       "[slot 5]\nserial = D8A10547\n%2\n"
                       "[slot 7]\noutputs = 4\nserial = D8B20734\n"
                       "[crate VRT-0002]\n[slot 3]\nserial = D8C30003\n")
            .arg(lines(2), lines(5));
    CrateService service;
    QVERIFY2(service.start(configuration), qPrintable(service.log()));
    ModalBoxes boxes;
    MainWindowRig rig;
    rig.open(true);

    const auto expectedSlots = [&](bool faultyListed) {
        QStringList names;
        for (int slot : {2, 5, 7})
            if (slot != faulty || faultyListed)
                names << slotName(slot, slot == 7 ? 4 : 8);
        return names;
    };
    QPushButton* update = rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"));
    for (int search = 1; search <= 2; ++search) {
        const bool faultyListed = search == 1 ? listed : listedAgain;
        if (search == 2)
            update->click(); // grey at once, until its report has been shown
        QTRY_VERIFY_WITH_TIMEOUT(rig.moduleLed() != QStringLiteral("gray"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(
            items(rig.crateList()),
            (QStringList{QStringLiteral("VRT-0001"), QStringLiteral("VRT-0002")}), 30000);
        // Each crate's slots as its list shows them when the user picks it.
        for (int crate : {1, 0}) {
            rig.crateList()->setCurrentIndex(crate);
            QCOMPARE(items(rig.slotList()),
                     crate == 0 ? expectedSlots(faultyListed) : QStringList{slotName(3, 8)});
        }
    }

    // After a search the window shows the first module it could select; the healthy one of the
    // two (chosen in the list unless it is the one shown) is the one that generates.
    update->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 30000);
    QCOMPARE(rig.crateList()->currentIndex(), 0);
    const int healthy = faulty == 2 ? 5 : 2;
    if (rig.slotList()->currentText() != slotName(healthy, 8)) {
        const int index = items(rig.slotList()).indexOf(slotName(healthy, 8));
        QVERIFY(index >= 0);
        rig.slotList()->setCurrentIndex(index);
        QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
    }
    auto* serial = rig.window->findChild<QLineEdit*>(QStringLiteral("lineEditModuleSerial"));
    QVERIFY(serial);
    QTRY_COMPARE(serial->text(),
                 healthy == 2 ? QStringLiteral("D8A10213") : QStringLiteral("D8A10547"));
    const int before = ServiceLog(service.log()).lines.size();
    rig.moduleStartButton()->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(startLine(service, QStringLiteral("VRT-0001"), healthy, before) >= 0,
                             30000);
    QCOMPARE(startLine(service, QStringLiteral("VRT-0001"), faulty, before), -1);
    QCOMPARE(rig.slotList()->currentText(), slotName(healthy, 8));
    QCOMPARE(rig.moduleStartButton()->text(), QStringLiteral("Стоп"));

    QElapsedTimer clock;
    clock.start();
    rig.close();
    QVERIFY2(clock.elapsed() < closeLimitMs, qPrintable(QString::number(clock.elapsed())));
}

void TestReliabilityFaults::serviceLost_data()
{
    QTest::addColumn<QString>("mode"); // empty: idle, the button released
    // What the user does at once: "refresh", the start "button" or "close"; or, once the program
    // has "noticed" the loss by itself (released the button), "Обновить".
    QTest::addColumn<QString>("after");

    for (const char* after : {"refresh", "button", "close", "noticed"}) {
        if (QLatin1String(after) != QLatin1String("noticed"))
            QTest::addRow("idle, %s", after) << QString() << after;
        QTest::addRow("cyclic, %s", after) << "Циклический автогенератор" << after;
        QTest::addRow("streaming, %s", after) << "Потоковый" << after;
    }
}

// The service killed with the module idle, generating cyclically or streaming, and at once
// "Обновить", the start button (Стоп while generating, Старт when idle) or closing. The loss is
// reported once, the button ends released, nothing keeps running; once the service is back,
// "Обновить" finds the module, which does not resume output by itself and generates again when
// started. Closing is quick and leaves no timer warnings.
void TestReliabilityFaults::serviceLost()
{
    QFETCH(QString, mode);
    QFETCH(QString, after);
    CrateService service;
    QVERIFY(service.start());
    ModalBoxes boxes;
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
    QPushButton* start = rig.moduleStartButton();
    QPushButton* update = rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"));
    auto* serial = rig.window->findChild<QLineEdit*>(QStringLiteral("lineEditModuleSerial"));
    QVERIFY(serial);
    const bool generating = !mode.isEmpty();
    if (generating) {
        auto* modeBox = rig.moduleSettings()->findChild<QComboBox*>(QStringLiteral("comboBoxMode"));
        QVERIFY(modeBox);
        modeBox->setCurrentIndex(modeBox->findText(mode));
        start->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(slot2GeneratesAfterOpen(service, 2), 30000);
    }

    service.kill();
    QElapsedTimer clock;
    clock.start();
    if (after == QLatin1String("close")) {
        rig.close();
        QVERIFY2(clock.elapsed() < closeLimitMs, qPrintable(QString::number(clock.elapsed())));
    } else {
        if (after == QLatin1String("noticed")) {
            // Reported once, the button released; "Обновить" then works at once.
            const QString report = mode == QStringLiteral("Потоковый") ? sendFailed : moduleGone;
            QVERIFY2(QTest::qWaitFor([&] { return boxCount(boxes, report) == 1; }, 30000),
                     qPrintable(boxTexts(boxes)));
            QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("Старт"), 20000);
        }
        if (after == QLatin1String("refresh") || after == QLatin1String("noticed")) {
            update->click();
            QVERIFY2(QTest::qWaitFor([&] { return boxCount(boxes, noService()) > 0; }, 30000),
                     qPrintable(boxTexts(boxes)));
            // No module is current now: its identity is no longer shown.
            QTRY_COMPARE(serial->text(), QString());
        } else {
            start->setChecked(!generating);
            if (!generating) // a start on the lost module fails as a start should
                QVERIFY2(QTest::qWaitFor(
                             [&] {
                                 return criticalStartingWith(
                                     boxes, QStringLiteral("Не удалось сбросить модуль: Ошибка"));
                             },
                             30000),
                         qPrintable(boxTexts(boxes)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("Старт"), 20000);
        QVERIFY(!start->isChecked());

        // Back: the search finds the module, which waits for "Старт".
        QVERIFY(service.restart());
        const int restarted = ServiceLog(service.log()).lines.size();
        update->click();
        QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("gray"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 30000);
        QTRY_COMPARE(serial->text(), QStringLiteral("D8A10213"));
        QCOMPARE(start->text(), QStringLiteral("Старт"));
        QVERIFY(!slot2GeneratesAfterOpen(service, 2, restarted));
        start->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(slot2GeneratesAfterOpen(service, 2, restarted), 30000);
        QCOMPARE(start->text(), QStringLiteral("Стоп"));
        clock.restart();
        rig.close();
        QVERIFY2(clock.elapsed() < closeLimitMs, qPrintable(QString::number(clock.elapsed())));
    }

    const QByteArray log = directory->read(QStringLiteral("tervane.log"));
    QVERIFY2(logLines(log, sendFailed) <= 1, log.constData());
    QVERIFY2(logLines(log, moduleGone) <= 1, log.constData());
    QVERIFY2(boxCount(boxes, sendFailed) <= 1, qPrintable(boxTexts(boxes)));
    // Stopping an output whose connection is gone is no second failure to report.
    QVERIFY2(logLines(log, QStringLiteral("Генерация остановлена с ошибкой")) == 0,
             qPrintable(boxTexts(boxes)));
    QVERIFY2(!log.contains("Timers cannot be stopped"), log.constData());
    VERIFY_NO_UNDERRUNS(ServiceLog(service.log()).count("underrun at"));
    if (after == QLatin1String("noticed"))
        QCOMPARE(logLines(log, mode == QStringLiteral("Потоковый") ? sendFailed : moduleGone), 1);
}

// Emulator mode opens no module: "Старт" fails as a start on a missing module does, with the
// set-up's report, and the button is released.
void TestReliabilityFaults::emulatorStartFails()
{
    {
        QSettings settings(QStringLiteral("tervane.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Global/ModuleMode"), QStringLiteral("Emulator"));
    }
    ModalBoxes boxes;
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
    QPushButton* start = rig.moduleStartButton();
    start->setChecked(true);
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return criticalStartingWith(
                         boxes, QStringLiteral("Не удалось сбросить модуль: Ошибка %1 (")
                                    .arg(VRD8_E_NOT_OPENED));
                 },
                 20000),
             qPrintable(boxTexts(boxes)));
    QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("Старт"), 20000);
    QVERIFY(!start->isChecked());
    auto* wave = rig.moduleSettings()->findChild<QLabel*>(QStringLiteral("labelActive"));
    QVERIFY(wave && wave->movie());
    QCOMPARE(wave->movie()->state(), QMovie::Paused);
}

QTEST_MAIN(TestReliabilityFaults)
#include "tst_reliability_faults.moc"
