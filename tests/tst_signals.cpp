// SIGTERM, SIGINT and SIGHUP delivered to the real program process end it as closing its window
// does: the outputs are zeroed (the service records the 0 V generation), the module is closed and
// the log ends with the shutdown lines, exit code 0; in every state the program can be in. A
// shutdown that does not end in time, or a second signal, ends it at once with exit code 1 and a
// log line saying that the outputs were not zeroed.
#include "support/crateservice.h"
#include "support/realtime.h"
#include "support/recording.h"
#include "support/servicelog.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

enum class State
{
    Idle,      // a module selected, nothing generating
    Cyclic,    // generating in cyclic mode
    Streaming, // generating in streaming mode
    SettingUp  // a set-up under way (held up by a service that does not answer for a moment)
};

const QString cyclicMode = QStringLiteral("Циклический автогенератор");
const QString streamingMode = QStringLiteral("Потоковый");
const QString shutdownLine = QStringLiteral("I] Завершение работы");
const QString notZeroed = QStringLiteral("выходы модуля не обнулены");

// The built program in a working directory of its own, with the test's hands loaded into it
// (tests/driver): commands go to its standard input, answers come on its standard output.
class Program
{
public:
    explicit Program(const QString& directory) : directory(directory)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_PLUGIN_PATH"),
                           QStringLiteral(TERVANE_DRIVER_PLUGIN_PATH));
        environment.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"),
                           QStringLiteral("tervanedriver"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(directory);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(TERVANE_EXECUTABLE), QStringList());
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // Sends a command and waits for its answer (the command's first word).
    bool command(const QString& line, int timeoutMs = 30000)
    {
        process.write((line + QLatin1Char('\n')).toUtf8());
        const QByteArray expected = line.section(QLatin1Char(' '), 0, 0).toUtf8();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            while (process.canReadLine())
                if (process.readLine().trimmed() == expected)
                    return true;
            if (process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(100);
        }
        return false;
    }
    void signal(int number) { ::kill(pid_t(process.processId()), number); }
    QString log() const
    {
        QFile file(directory + QStringLiteral("/tervane.log"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QTextCodec::codecForName("Windows-1251")->toUnicode(file.readAll());
    }
    QString lastLogLine() const { return log().trimmed().section(QLatin1Char('\n'), -1); }

    QProcess process;

private:
    QString directory;
};

int count(const CrateService& service, const QString& pattern)
{
    return ServiceLog(service.log()).count(pattern);
}

} // namespace

Q_DECLARE_METATYPE(State)

class TestSignals : public QObject
{
    Q_OBJECT

private slots:
    void shutdown_data();
    void shutdown();
    void unboundedShutdown_data();
    void unboundedShutdown();

private:
    // The program on a fresh service with the first module selected and the search's three 0 V
    // generations recorded.
    bool startProgram();
    bool bringTo(State state);

    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<QTemporaryDir> records;
    std::unique_ptr<CrateService> service;
    std::unique_ptr<Program> program;
};

bool TestSignals::startProgram()
{
    work = std::make_unique<QTemporaryDir>();
    records = std::make_unique<QTemporaryDir>();
    service = std::make_unique<CrateService>();
    if (!work->isValid() || !records->isValid() || !service->start(QString(), records->path()))
        return false;
    program = std::make_unique<Program>(work->path());
    if (!program->process.waitForStarted(30000) || !program->command(QStringLiteral("ready")))
        return false;
    return QTest::qWaitFor([this] { return countRecordings(records->path()) == 3; }, 20000);
}

bool TestSignals::bringTo(State state)
{
    if (state == State::Idle)
        return true;
    if (!program->command(QStringLiteral("voltage 1 1500")))
        return false;
    if (state == State::SettingUp) {
        // The set-up's first request stays unanswered until the service goes on.
        ::kill(pid_t(service->processId()), SIGSTOP);
        return program->command(QStringLiteral("press")) &&
               program->command(QStringLiteral("waitbox"));
    }
    const bool cyclic = state == State::Cyclic;
    const QString started =
        cyclic ? QStringLiteral("slot 2: start ring") : QStringLiteral("slot 2: start stream");
    const int before = count(*service, started);
    if (!program->command(QStringLiteral("mode ") + (cyclic ? cyclicMode : streamingMode)) ||
        !program->command(QStringLiteral("press")))
        return false;
    return QTest::qWaitFor([&] { return count(*service, started) > before; }, 20000);
}

void TestSignals::shutdown_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<State>("state");
    const QPair<const char*, int> signalNames[] = {
        {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    const QPair<const char*, State> states[] = {{"idle", State::Idle},
                                                {"cyclic", State::Cyclic},
                                                {"streaming", State::Streaming},
                                                {"during a set-up", State::SettingUp}};
    for (const auto& sig : signalNames)
        for (const auto& state : states)
            QTest::addRow("%s %s", sig.first, state.first) << sig.second << state.second;
}

void TestSignals::shutdown()
{
    QFETCH(int, signalNumber);
    QFETCH(State, state);
    QVERIFY(startProgram());
    const auto resume = qScopeGuard([this] { ::kill(pid_t(service->processId()), SIGCONT); });
    QVERIFY(bringTo(state));
    const int before = countRecordings(records->path());

    program->signal(signalNumber);
    if (state == State::SettingUp) {
        // The shutdown has begun while the set-up waits; then the service answers again.
        QTRY_VERIFY_WITH_TIMEOUT(program->log().contains(shutdownLine), 10000);
        ::kill(pid_t(service->processId()), SIGCONT);
    }
    QVERIFY(program->process.waitForFinished(20000));
    QCOMPARE(program->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->process.exitCode(), 0);

    // The generation that ran (the set-up's own, which went on once the service answered) and
    // then the close's 0 V on every output.
    const int expected = before + (state == State::Idle ? 1 : 2);
    QTRY_COMPARE_WITH_TIMEOUT(countRecordings(records->path()), expected, 20000);
    const QList<Recording> recorded = readRecordings(records->path());
    QVERIFY2(allZero(recorded.last()), qPrintable(service->log()));
    QCOMPARE(recorded.last().tracks.size(), 8);
    if (state != State::Idle)
        QVERIFY(!allZero(recorded.at(expected - 2)));
    if (state == State::Streaming) {
        QCOMPARE(recorded.at(expected - 2).mode, QStringLiteral("stream"));
        VERIFY_NO_UNDERRUNS(recorded.at(expected - 2).underruns);
    }

    const QString log = program->log();
    const int signalLine = log.indexOf(QStringLiteral("I] Получен сигнал "));
    QVERIFY2(signalLine > 0, qPrintable(log));
    QVERIFY2(program->lastLogLine().endsWith(shutdownLine), qPrintable(log));
    QVERIFY2(!log.mid(signalLine).contains(QStringLiteral(" E] ")), qPrintable(log));
}

void TestSignals::unboundedShutdown_data()
{
    QTest::addColumn<bool>("secondSignal");
    // A service that stops answering holds the zeroing up for its time-out (3 s): a second
    // signal does not wait for it.
    QTest::newRow("second signal") << true;
    // An interface thread held up (as by a library call that never returns): after 5 s.
    QTest::newRow("5 s limit") << false;
}

void TestSignals::unboundedShutdown()
{
    QFETCH(bool, secondSignal);
    QVERIFY(startProgram());
    const auto resume = qScopeGuard([this] { ::kill(pid_t(service->processId()), SIGCONT); });
    QElapsedTimer sinceSignal;
    if (secondSignal) {
        QVERIFY(bringTo(State::Cyclic));
        ::kill(pid_t(service->processId()), SIGSTOP);
        program->signal(SIGTERM);
        sinceSignal.start();
        QTRY_VERIFY_WITH_TIMEOUT(program->log().contains(shutdownLine), 10000);
        program->signal(SIGINT);
        sinceSignal.start();
        QVERIFY(program->process.waitForFinished(20000));
        QVERIFY2(sinceSignal.elapsed() < 2000, qPrintable(QString::number(sinceSignal.elapsed())));
    } else {
        QVERIFY(program->command(QStringLiteral("hang 15000")));
        program->signal(SIGTERM);
        sinceSignal.start();
        QVERIFY(program->process.waitForFinished(20000));
        const qint64 elapsed = sinceSignal.elapsed();
        QVERIFY2(elapsed >= 4900 && elapsed < 9000, qPrintable(QString::number(elapsed)));
    }
    QCOMPARE(program->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->process.exitCode(), 1);
    const QString last = program->lastLogLine();
    QVERIFY2(last.contains(QStringLiteral(" E] ")) && last.contains(notZeroed),
             qPrintable(program->log()));
    QVERIFY2(last.contains(secondSignal ? QStringLiteral("повторный сигнал SIGINT")
                                        : QStringLiteral("отведённое время")),
             qPrintable(last));
}

QTEST_MAIN(TestSignals)
#include "tst_signals.moc"
