// The engine in its own thread, as the main window drives it, against the simulated crate
// service: crate discovery, the current module, emulator mode, and the end.
#include "engine/engine.h"
#include "support/capturedmessages.h"
#include "support/crateservice.h"
#include "support/servicelog.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {

// How often the service log holds a line matching pattern.
int logCount(const CrateService& service, const QString& pattern)
{
    return ServiceLog(service.log()).count(pattern);
}

// The module in that slot generates: a start after its n-th open (every close also runs a short
// 0 V generation, so only a start that follows the open counts).
bool generatesAfterOpen(const CrateService& service, int slot, int n)
{
    const ServiceLog log(service.log());
    const int opened = log.nth(QStringLiteral("VRT-0001 slot %1: opened").arg(slot), n);
    return log.find(QStringLiteral("VRT-0001 slot %1: start").arg(slot), opened) > opened &&
           opened >= 0;
}

// One crate entry as text, for comparing whole reports: "slot:code:name:serial".
QStringList describe(const Engine::Crate& crate)
{
    QStringList entries{crate.serial};
    for (const Engine::CrateModule& module : crate.modules)
        entries << QStringLiteral("%1:%2:%3:%4")
                       .arg(module.slot)
                       .arg(module.moduleId, 0, 16)
                       .arg(module.name, module.serial);
    return entries;
}

QList<QStringList> describe(const QList<Engine::Crate>& crates)
{
    QList<QStringList> all;
    for (const Engine::Crate& crate : crates)
        all << describe(crate);
    return all;
}

} // namespace

// An engine as the main window keeps it: settings read, moved into its thread, started, module
// forms built into host widgets of this (the GUI) thread.
class EngineRig
{
public:
    explicit EngineRig(bool emulator = false)
        : settings(directory.filePath(QStringLiteral("tervane.ini")), QSettings::IniFormat)
    {
        engine = new Engine;
        engine->setEmulator(emulator);
        engine->readModuleSettings(settings);
        engine->moveToThread(&thread);
        QObject::connect(engine, &Engine::readyCrate, &receiver,
                         [this](QList<Engine::Crate>& list) { reports.append(list); });
        QObject::connect(engine, &Engine::started, &receiver, [this] { started = true; });
        QObject::connect(engine, &Engine::stopped, &receiver, [this] { stopped = true; });
        thread.start();
        QMetaObject::invokeMethod(engine, "start", Qt::QueuedConnection);
        if (!QTest::qWaitFor([this] { return started; }, 10000))
            qWarning("the engine did not start");
        engine->createModuleGui(&settingsHost, &controlsHost, &reportHost, &infoHost, &optionsHost);
    }

    ~EngineRig()
    {
        stop();
        delete engine;
    }

    // One refreshHardware in the engine's thread; true when it sent a report.
    bool refresh()
    {
        const int before = reports.size();
        auto done = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(engine, "refreshHardware", Qt::QueuedConnection);
        // Queued behind the refresh: runs when it has returned, its report already on the way.
        QMetaObject::invokeMethod(
            engine,
            [this, done] {
                QMetaObject::invokeMethod(
                    &receiver, [done] { *done = true; }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        return QTest::qWaitFor([done] { return *done; }, 60000) && reports.size() > before;
    }

    void stop()
    {
        if (!thread.isRunning())
            return;
        QMetaObject::invokeMethod(engine, "stop", Qt::QueuedConnection);
        if (!QTest::qWaitFor([this] { return stopped; }, 60000))
            qWarning("the engine did not stop");
        thread.quit();
        thread.wait();
    }

    QPushButton* startButton() const
    {
        return settingsHost.findChild<QPushButton*>(QStringLiteral("pushButtonStartStop"));
    }

    QTemporaryDir directory;
    QSettings settings;
    QWidget settingsHost, controlsHost, reportHost, infoHost, optionsHost;
    QObject receiver; // lives in the test thread: the engine's signals arrive queued
    QThread thread;
    Engine* engine = nullptr;
    QList<QList<Engine::Crate>> reports;
    bool started = false;
    bool stopped = false;
};

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emulatorReport();
    void emulatorStopLeavesTheModule();
    void defaultCrates();
    void eachModuleOpenedAndClosedOnce();
    void crateReports_data();
    void crateReports();
    void selectAndClose();
    void selectBeyondTheLists_data();
    void selectBeyondTheLists();
    void serviceUnreachableThenBack();
    void refreshStopsAndClosesAGeneratingModule();
    void stopClosesEverything();

private:
    std::unique_ptr<CapturedMessages> messages; // critical messages reported, from any thread
};

void TestEngine::initTestCase()
{
    messages = std::make_unique<CapturedMessages>();
}

void TestEngine::init()
{
    messages->clear();
}

// One fixed crate, whatever the service holds; the service is not contacted.
void TestEngine::emulatorReport()
{
    CrateService service;
    QVERIFY(service.start());
    EngineRig rig(true);
    QVERIFY(rig.refresh());
    QCOMPARE(describe(rig.reports.last()),
             (QList<QStringList>{{QStringLiteral("2D355915"), QStringLiteral("1:2222:VRD8:")}}));
    QCOMPARE(describe(rig.engine->crateList()), describe(rig.reports.last()));

    const std::pair<int, int> anyIndexes[] = {{0, 0}, {3, 7}, {-1, -1}, {100, 0}};
    for (const auto& indexes : anyIndexes)
        QVERIFY(rig.engine->selectModule(indexes.first, indexes.second));
    QVERIFY(!rig.engine->closeModule());
    QVERIFY(rig.refresh());
    rig.stop();
    QVERIFY(rig.stopped);
    QCOMPARE(logCount(service, QStringLiteral("connected from")), 0);
}

// Stopping in emulator mode leaves the module as it is: opened here in normal mode, it is
// still open after the stop.
void TestEngine::emulatorStopLeavesTheModule()
{
    CrateService service;
    QVERIFY(service.start());
    EngineRig rig(false);
    QVERIFY(rig.refresh());
    QVERIFY(rig.engine->selectModule(0, 0));
    rig.engine->setEmulator(true);
    rig.stop();
    QCOMPARE(logCount(service, QStringLiteral("VRT-0001 slot 2: released")), 1); // the refresh's
    // Still open: closing it now works, and the service sees it go.
    rig.engine->setEmulator(false);
    QVERIFY(rig.engine->closeModule());
    QTRY_COMPARE(logCount(service, QStringLiteral("VRT-0001 slot 2: released")), 2);
}

void TestEngine::defaultCrates()
{
    CrateService service;
    QVERIFY(service.start());
    EngineRig rig;
    QVERIFY(rig.refresh());
    const QList<QStringList> expected{{QStringLiteral("VRT-0001"), QStringLiteral("2:2222:VRD8-8:"),
                                       QStringLiteral("5:2222:VRD8-8:"),
                                       QStringLiteral("7:2222:VRD8-4:")},
                                      {QStringLiteral("VRT-0002")}};
    QCOMPARE(describe(rig.reports.last()), expected);
    QCOMPARE(describe(rig.engine->crateList()), expected);
    QCOMPARE(messages->criticals().count(QStringLiteral("Нет связи со службой")), 0);
}

// A refresh opens every module it lists once and closes it again; the other module types are
// not touched. The control connection stays open between refreshes.
void TestEngine::eachModuleOpenedAndClosedOnce()
{
    CrateService service;
    QVERIFY(service.start());
    EngineRig rig;
    QVERIFY(rig.refresh());
    QVERIFY(rig.refresh());
    for (int slot : {2, 5, 7}) {
        QTRY_COMPARE(logCount(service, QStringLiteral("VRT-0001 slot %1: opened").arg(slot)), 2);
        QTRY_COMPARE(logCount(service, QStringLiteral("VRT-0001 slot %1: released").arg(slot)), 2);
    }
    QCOMPARE(logCount(service, QStringLiteral("slot 1: opened")), 0);
    QCOMPARE(logCount(service, QStringLiteral("control connection")), 1);
}

void TestEngine::crateReports_data()
{
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<QList<QStringList>>("expected");

    QTest::newRow("no crates") << QStringLiteral("[service]\n") << QList<QStringList>{};
    QTest::newRow("crate without modules of this type")
        << QStringLiteral("[crate A]\n[slot 1]\ntype = 0x1111\n[slot 2]\ntype = 0x2223\n")
        << QList<QStringList>{{QStringLiteral("A")}};
    QTest::newRow("refused crate listed without modules")
        << QStringLiteral("[crate A]\nrefuse = yes\n[slot 2]\n[crate B]\n[slot 3]\n")
        << QList<QStringList>{{QStringLiteral("A")},
                              {QStringLiteral("B"), QStringLiteral("3:2222:VRD8-8:")}};
    QTest::newRow("module that fails to open not listed")
        << QStringLiteral("[crate A]\n[slot 2]\nfail-open = VRD8_E_HARDWARE\n[slot 4]\n"
                          "outputs = 4\n")
        << QList<QStringList>{{QStringLiteral("A"), QStringLiteral("4:2222:VRD8-4:")}};
    QTest::newRow("only failing modules: empty list")
        << QStringLiteral("[crate A]\nfail-open = VRD8_E_HARDWARE\n[slot 2]\n[slot 3]\n")
        << QList<QStringList>{{QStringLiteral("A")}};
    QTest::newRow("first and last slot")
        << QStringLiteral("[crate A]\n[slot 16]\n[slot 1]\noutputs = 4\n")
        << QList<QStringList>{{QStringLiteral("A"), QStringLiteral("1:2222:VRD8-4:"),
                               QStringLiteral("16:2222:VRD8-8:")}};
    QTest::newRow("longest serial") << QStringLiteral("[crate ABCDEFGHIJKLMNO]\n[slot 5]\n")
                                    << QList<QStringList>{{QStringLiteral("ABCDEFGHIJKLMNO"),
                                                           QStringLiteral("5:2222:VRD8-8:")}};

    QString many;
    QList<QStringList> first16;
    for (int i = 1; i <= 17; ++i) {
        const QString serial = QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0'));
        many += QStringLiteral("[crate %1]\n").arg(serial);
        if (i <= 16)
            first16 << QStringList{serial};
    }
    QTest::newRow("at most 16 crates") << many << first16;
}

void TestEngine::crateReports()
{
    QFETCH(QString, configuration);
    QFETCH(QList<QStringList>, expected);
    CrateService service;
    QVERIFY(service.start(configuration));
    EngineRig rig;
    QVERIFY(rig.refresh());
    QCOMPARE(describe(rig.reports.last()), expected);
}

void TestEngine::selectAndClose()
{
    CrateService service;
    QVERIFY(service.start());
    EngineRig rig;
    QVERIFY(rig.refresh());

    QVERIFY(rig.engine->selectModule(0, 1));
    QCOMPARE(rig.engine->crateList().at(0).modules.at(1).serial, QStringLiteral("D8A10547"));
    QCOMPARE(rig.engine->crateList().at(0).modules.at(0).serial, QString());
    QTRY_COMPARE(logCount(service, QStringLiteral("VRT-0001 slot 5: opened")), 2);

    // The same module again: nothing is opened anew.
    QVERIFY(rig.engine->selectModule(0, 1));
    QCOMPARE(logCount(service, QStringLiteral("VRT-0001 slot 5: opened")), 2);

    // Another one: the current one is closed first.
    QVERIFY(rig.engine->selectModule(0, 2));
    QCOMPARE(rig.engine->crateList().at(0).modules.at(2).serial, QStringLiteral("D8B20734"));
    QTRY_COMPARE(logCount(service, QStringLiteral("VRT-0001 slot 5: released")), 2);

    QVERIFY(rig.engine->closeModule());
    QTRY_COMPARE(logCount(service, QStringLiteral("VRT-0001 slot 7: released")), 2);
    QVERIFY(!rig.engine->closeModule()); // nothing open any more
}

void TestEngine::selectBeyondTheLists_data()
{
    QTest::addColumn<int>("crate");
    QTest::addColumn<int>("module");
    QTest::newRow("module index past the end") << 0 << 3;
    QTest::newRow("crate without modules") << 1 << 0;
    QTest::newRow("crate index past the end") << 2 << 0;
    QTest::newRow("negative crate") << -1 << 0;
    QTest::newRow("negative module") << 0 << -1;
}

// A failed selection closes the current module and leaves none.
void TestEngine::selectBeyondTheLists()
{
    QFETCH(int, crate);
    QFETCH(int, module);
    CrateService service;
    QVERIFY(service.start());
    EngineRig rig;
    QVERIFY(rig.refresh());
    QVERIFY(rig.engine->selectModule(0, 0));
    QVERIFY(!rig.engine->selectModule(crate, module));
    QTRY_COMPARE(logCount(service, QStringLiteral("VRT-0001 slot 2: released")), 2);
    QVERIFY(!rig.engine->closeModule());
    QVERIFY(rig.engine->selectModule(0, 0)); // and the lists still serve
}

// No service: reported, no report, the previous list kept; once it is back the next refresh
// connects again.
void TestEngine::serviceUnreachableThenBack()
{
    CrateService service;
    QVERIFY(service.start());
    EngineRig rig;
    QVERIFY(rig.refresh());
    const QList<QStringList> before = describe(rig.engine->crateList());

    service.kill();
    // The control connection dies with the service and cannot be opened again.
    QVERIFY(!rig.refresh());
    QCOMPARE(messages->criticals().count(QStringLiteral("Нет связи со службой")), 1);
    QCOMPARE(describe(rig.engine->crateList()), before);
    QCOMPARE(rig.reports.size(), 1);
    QVERIFY(!rig.refresh());
    QCOMPARE(messages->criticals().count(QStringLiteral("Нет связи со службой")), 2);

    QVERIFY(service.restart());
    QVERIFY(rig.refresh());
    QCOMPARE(describe(rig.reports.last()), before);
    QCOMPARE(messages->criticals().count(QStringLiteral("Нет связи со службой")), 2);
}

// A refresh while the current module generates stops and closes it first; it stays closed.
void TestEngine::refreshStopsAndClosesAGeneratingModule()
{
    CrateService service;
    QVERIFY(service.start());
    EngineRig rig;
    QVERIFY(rig.refresh());
    QVERIFY(rig.engine->selectModule(0, 0));
    QPushButton* start = rig.startButton();
    QVERIFY(start);
    start->click(); // "Старт"
    QTRY_VERIFY_WITH_TIMEOUT(generatesAfterOpen(service, 2, 2), 30000);

    QVERIFY(rig.refresh());
    const ServiceLog log(service.log());
    const int generating = log.find(QStringLiteral("VRT-0001 slot 2: start"),
                                    log.nth(QStringLiteral("VRT-0001 slot 2: opened"), 2));
    const int stopped = log.find(QStringLiteral("VRT-0001 slot 2: stop"), generating);
    const int released = log.find(QStringLiteral("VRT-0001 slot 2: released"), stopped);
    const int scanned = log.find(QStringLiteral("VRT-0001 slot 2: opened"), generating);
    QVERIFY2(generating >= 0 && stopped > generating && released > stopped && scanned > released,
             qPrintable(log.lines.join('\n')));
    // Closed until it is selected again, and nothing else was opened for it.
    QVERIFY(!rig.engine->closeModule());
    QCOMPARE(log.count(QStringLiteral("VRT-0001 slot 2: opened")), 3);
}

// The end: a generating module is stopped and closed, the module thread ends, the control
// connection goes.
void TestEngine::stopClosesEverything()
{
    CrateService service;
    QVERIFY(service.start());
    EngineRig rig;
    QVERIFY(rig.refresh());
    QVERIFY(rig.engine->selectModule(0, 1));
    rig.startButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(generatesAfterOpen(service, 5, 2), 30000);
    const QRegularExpressionMatch control =
        QRegularExpression(QStringLiteral("client (\\d+): control connection"))
            .match(service.log());
    QVERIFY(control.hasMatch());
    const QString controlClosed =
        QStringLiteral("client %1: disconnected").arg(control.captured(1));
    QCOMPARE(logCount(service, controlClosed), 0);

    rig.stop();
    QVERIFY(rig.stopped);
    QTRY_COMPARE(logCount(service, QStringLiteral("VRT-0001 slot 5: released")), 2);
    const ServiceLog log(service.log());
    const int generating = log.find(QStringLiteral("VRT-0001 slot 5: start"),
                                    log.nth(QStringLiteral("VRT-0001 slot 5: opened"), 2));
    const int stopped = log.find(QStringLiteral("VRT-0001 slot 5: stop"), generating);
    QVERIFY(generating >= 0 && stopped > generating &&
            log.nth(QStringLiteral("VRT-0001 slot 5: released"), 2) > stopped);
    QTRY_COMPARE(logCount(service, controlClosed), 1);
    QVERIFY(!rig.engine->closeModule());
}

QTEST_MAIN(TestEngine)
#include "tst_engine.moc"
