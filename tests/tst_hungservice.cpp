// A crate service that stops answering (SIGSTOP, later SIGCONT) while the program generates: a
// Стоп waits for it without spinning, says that the service did not answer in time (not that the
// module was never open), and the window shows the module as lost; closing the program then never
// waits for a person, whatever boxes are open or reported meanwhile.
#include "app/messagehandler.h"
#include "support/capturedmessages.h"
#include "support/programwindow.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <ctime>
#include <sys/types.h>

namespace {

const QString cyclicMode = QStringLiteral("Циклический автогенератор");
const QString streamingMode = QStringLiteral("Потоковый");

double processCpuSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool anyOf(const QStringList& texts, const QString& part)
{
    for (const QString& text : texts)
        if (text.contains(part))
            return true;
    return false;
}

QList<QMessageBox*> boxesShown()
{
    QList<QMessageBox*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            if (box->isVisible() && !box->buttons().isEmpty())
                shown << box;
    return shown;
}

// Bytes the service has not read yet on its side of a connection to port (its listening port):
// words a send put on the way to a service that does not answer.
qint64 unreadAtService(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    qint64 unread = 0;
    const QString local = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && QString::fromLatin1(fields.at(1)).endsWith(local))
            unread += fields.at(4).split(':').value(1).toLongLong(nullptr, 16);
    }
    return unread;
}

// The program's window, and the service behind it to hold up and let go.
class HungWindow : public ProgramWindow
{
public:
    HungWindow() : ProgramWindow(false) {}
    pid_t servicePid() const { return pid_t(service.processId()); }
    quint16 servicePort() const { return service.port(); }
};

} // namespace

class TestHungService : public QObject
{
    Q_OBJECT

private slots:
    void stopOnHungService_data();
    void stopOnHungService();
    void restartOnHungService();
    void closeNeverWaitsForAPerson();
};

void TestHungService::stopOnHungService_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("cyclic") << cyclicMode;
    QTest::newRow("streaming") << streamingMode;
}

void TestHungService::stopOnHungService()
{
    QFETCH(QString, mode);
    HungWindow w;
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    w.select(w.mode(), mode);
    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);

    CapturedMessages messages;
    const pid_t service = w.servicePid();
    ::kill(service, SIGSTOP);
    const auto resume = qScopeGuard([service] { ::kill(service, SIGCONT); });

    // Streaming: the Стоп comes while the sender waits in a send the service does not take. The
    // stream's gap here is the test's own doing (the service is stopped), so its underruns are
    // not counted: the output is judged by the streaming tests, this one by what is reported.
    if (mode == streamingMode)
        QTRY_VERIFY_WITH_TIMEOUT(unreadAtService(w.servicePort()) > 0, 10000);
    // A streaming send may have timed out and been reported already: the stop's own report is
    // the first one after the click. A machine so slow that the loss it left has been found too
    // (a second after the service stopped) leaves the stop nothing to report.
    if (anyOf(messages.criticals(), QStringLiteral("Потеряна связь")))
        QSKIP("the send timed out and the loss was found before the Стоп could come");
    const int reportedBefore = messages.criticals().size();
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    w.click(w.startButton());
    // The stop's wait ends with the library's time-out (3 s; a send under way waits 1 s more),
    // which is reported.
    QTRY_VERIFY_WITH_TIMEOUT(messages.criticals().size() > reportedBefore, 15000);
    const double cpu = processCpuSeconds() - cpuBefore;
    const double seconds = wall.elapsed() / 1000.0;
    qInfo("Стоп on a hung service: %.2f s of CPU in %.2f s", cpu, seconds);
    // Waiting costs next to nothing; 50 ms of slack for the click's own work and a short wait.
    QVERIFY2(cpu < 0.3 * seconds + 0.05,
             qPrintable(QStringLiteral("%1 s of CPU in %2 s").arg(cpu).arg(seconds)));

    QTRY_VERIFY_WITH_TIMEOUT(anyOf(messages.criticals(), QStringLiteral("Потеряна связь")), 15000);
    const QStringList criticals = messages.criticals();
    QVERIFY2(!anyOf(criticals, QStringLiteral("-2002")), qPrintable(criticals.join('\n')));
    // Cyclic: the stop request is what timed out, and says so. Streaming: the send waiting then
    // fails first, with its own described report.
    if (mode == cyclicMode)
        QVERIFY2(anyOf(criticals, QStringLiteral("Генерация остановлена с ошибкой. Ошибка -2004")),
                 qPrintable(criticals.join('\n')));
    // Lost: red, its controls disabled, the button released; a refresh finds it again.
    QTRY_COMPARE(w.rig.moduleLed(), QStringLiteral("red"));
    QVERIFY(w.rig.moduleAreasDisabled());
    QTRY_VERIFY(!w.startButton()->isChecked());
    ::kill(service, SIGCONT);
    w.rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.rig.moduleLed(), QStringLiteral("green"), 20000);
}

// A change while generating restarts the output: its stop times out on the hung service, which
// takes the module with it. That is said once, as the loss, and nothing is set up on the module
// that is gone (which would only report that it is not open).
void TestHungService::restartOnHungService()
{
    HungWindow w;
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    w.select(w.mode(), cyclicMode);
    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);

    CapturedMessages messages;
    const pid_t service = w.servicePid();
    ::kill(service, SIGSTOP);
    const auto resume = qScopeGuard([service] { ::kill(service, SIGCONT); });
    const int unlocks = w.controlsUnlockedCount();
    w.select(w.mode(), streamingMode);

    // The restart over: whatever it reports is in by then.
    QTRY_VERIFY_WITH_TIMEOUT(w.controlsUnlockedCount() > unlocks, 15000);
    QTRY_VERIFY(!w.startButton()->isChecked());
    const QStringList criticals = messages.criticals();
    QVERIFY2(anyOf(criticals, QStringLiteral("Генерация остановлена с ошибкой. Ошибка -2004")),
             qPrintable(criticals.join('\n')));
    QVERIFY2(!anyOf(criticals, QStringLiteral("-2002")), qPrintable(criticals.join('\n')));
    QTRY_COMPARE(w.rig.moduleLed(), QStringLiteral("red"));
    ::kill(service, SIGCONT);
    w.rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.rig.moduleLed(), QStringLiteral("green"), 20000);
}

// A box open when closing begins is closed, and what goes wrong while closing (the stop's
// time-out) is logged, not popped up: the window closes without anyone clicking.
void TestHungService::closeNeverWaitsForAPerson()
{
    HungWindow w;
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    w.select(w.mode(), cyclicMode);
    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);

    const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
    publishMainWindow(w.rig.window.get());
    const auto withdraw = qScopeGuard([previous] {
        publishMainWindow(nullptr);
        qInstallMessageHandler(previous);
    });
    const pid_t service = w.servicePid();
    ::kill(service, SIGSTOP);
    const auto resume = qScopeGuard([service] { ::kill(service, SIGCONT); });

    // Only so that a failing run ends: a person would have to click these.
    int rescued = 0;
    QTimer rescue;
    rescue.setInterval(12000);
    connect(&rescue, &QTimer::timeout, [&] {
        for (QMessageBox* box : boxesShown()) {
            ++rescued;
            box->reject();
        }
    });
    rescue.start();
    // The close comes while the error box is open (as a signal's does), inside the box's loop.
    bool closed = false;
    int openAtClose = -1;
    QTimer::singleShot(500, w.rig.window.get(), [&] {
        openAtClose = boxesShown().size();
        w.rig.window->close();
        closed = true;
    });
    qCritical("An error before the close");
    QElapsedTimer closing;
    closing.start();
    QTRY_VERIFY_WITH_TIMEOUT(closed && boxesShown().isEmpty(), 60000);
    QVERIFY2(closing.elapsed() < 10000, qPrintable(QString::number(closing.elapsed())));
    QCOMPARE(openAtClose, 1);
    QCOMPARE(rescued, 0);
    QVERIFY(!w.rig.window->isVisible());
    QFile file(QStringLiteral("tervane.log")); // in the window's working directory
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromLocal8Bit(file.readAll());
    QVERIFY2(log.contains(QStringLiteral("E] Генерация остановлена с ошибкой")), qPrintable(log));
}

QTEST_MAIN(TestHungService)
#include "tst_hungservice.moc"
