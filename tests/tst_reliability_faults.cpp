// Fault drills on the real main window against the simulated crate service: every fault the
// service can inject, and the service lost while the module streams. In each the program shows
// the failure, stays usable and closes within a few seconds.
#include "support/crateservice.h"
#include "support/mainwindowrig.h"
#include "support/modalboxes.h"
#include "support/programtestcase.h"
#include "support/servicelog.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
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

} // namespace

class TestReliabilityFaults : public ProgramTestCase
{
    Q_OBJECT

private slots:
    void injectedFault_data();
    void injectedFault();
    void serviceLostWhileStreaming();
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
    // A module whose outputs could not be zeroed when the search closed it stays open (as the
    // module's own tests require), so the search could not open the next module after it: once
    // the fault has passed, "Обновить" finds it.
    if (!items(rig.slotList()).contains(QStringLiteral("Слот 3 - VRD8-8"))) {
        rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(items(rig.slotList()).contains(QStringLiteral("Слот 3 - VRD8-8")),
                                 30000);
    }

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
}

QTEST_MAIN(TestReliabilityFaults)
#include "tst_reliability_faults.moc"
