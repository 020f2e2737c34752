// Two programs on one crate service, each a process of its own with the real main window (as the
// entry builds it: codec, message handler, published window) in a working directory of its own.
// Program A generates 1.5 V on VRT-0001 slot 2; program B starts, and both search for hardware
// at about the same moment, round after round. The service's event log says which module every
// generation of the user's set-up played on: never a module nobody chose.
//
// The test executable is also the program instance: started with --program it runs the window
// and takes one command per line on its standard input (see ProgramInstance below).
#include "app/messagehandler.h"
#include "support/crateservice.h"
#include "support/mainwindowrig.h"
#include "support/modalboxes.h"
#include "support/servicelog.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTextStream>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kRounds = 40;
const QString kSetupChannels = QStringLiteral("1 channels"); // A's set-up: channel 1 only

// ---- the program instance (child process) ----

// The window and the user's hands on it, driven by lines on standard input:
//   open MS      show the window after MS milliseconds (its first show starts the search)
//   dc           channel 1 only, DC, 1500 mV
//   start        press "Старт"
//   refresh MS   click "Обновить" after MS milliseconds
//   slot N       pick the slot N entry of the slot list
//   state        answer "state LED SLOT PRESSED CLICKS|STATUS"
//   quit         close the window and end
class ProgramInstance : public QObject
{
public:
    ProgramInstance() : input(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&input, &QSocketNotifier::activated, this, [this] { readCommands(); });
        answer(QStringLiteral("hello"));
    }

private:
    void readCommands()
    {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            input.setEnabled(false);
            quit();
            return;
        }
        pending.append(buffer, int(n));
        // A command may run an event loop of its own (the window's construction waits for the
        // engine): the next one waits until it is done.
        input.setEnabled(false);
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            run(line);
        }
        input.setEnabled(true);
    }

    void run(const QString& line)
    {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString command = words.value(0);
        if (command == QLatin1String("open")) {
            QTimer::singleShot(words.value(1).toInt(), this, [this] { rig.open(true); });
        } else if (command == QLatin1String("dc")) {
            for (int n = 2; n <= 8; ++n)
                control<QGroupBox>("groupBoxCh", n)->setChecked(false);
            auto* type = control<QComboBox>("comboBoxVoltageTypeCh", 1);
            type->setCurrentIndex(type->findText(QStringLiteral("DC")));
            auto* voltage = control<QSpinBox>("spinBoxVoltageCh", 1);
            voltage->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(voltage, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(voltage, QStringLiteral("1500"));
            QTest::keyClick(voltage, Qt::Key_Enter);
        } else if (command == QLatin1String("start")) {
            startButton()->setChecked(true);
        } else if (command == QLatin1String("refresh")) {
            QTimer::singleShot(words.value(1).toInt(), this, [this] {
                rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"))->click();
                ++clicks;
            });
        } else if (command == QLatin1String("slot")) {
            const QStringList names = items(rig.slotList());
            for (int i = 0; i < names.size(); ++i)
                if (names.at(i).startsWith(QStringLiteral("Слот %1 ").arg(words.value(1))))
                    rig.slotList()->setCurrentIndex(i);
        } else if (command == QLatin1String("state")) {
            if (!rig.window) {
                answer(QStringLiteral("state none - 0 0|"));
                return;
            }
            const QString slot =
                rig.slotList()->currentIndex() < 0
                    ? QStringLiteral("-")
                    : rig.slotList()->currentText().section(QLatin1Char(' '), 1, 1);
            answer(QStringLiteral("state %1 %2 %3 %4|%5")
                       .arg(rig.moduleLed(), slot,
                            startButton()->isChecked() ? QStringLiteral("1") : QStringLiteral("0"))
                       .arg(clicks)
                       .arg(rig.statusMessage()));
            return;
        } else if (command == QLatin1String("quit")) {
            quit();
            return;
        }
        answer(QStringLiteral("done ") + command);
    }

    void quit()
    {
        rig.close();
        QCoreApplication::quit();
    }

    template <typename T>
    T* control(const char* prefix, int n) const
    {
        return rig.moduleControls()->findChild<T*>(
            QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(n));
    }
    QPushButton* startButton() const { return rig.moduleStartButton(); }

    static void answer(const QString& text)
    {
        std::fputs(qUtf8Printable(text + QLatin1Char('\n')), stdout);
        std::fflush(stdout);
    }

    MainWindowRig rig;
    ModalBoxes boxes; // error boxes are seen and closed, as a person would
    QSocketNotifier input;
    QByteArray pending;
    int clicks = 0;
};

int runProgramInstance(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1251"));
    qInstallMessageHandler(messageHandler);
    QCoreApplication::setOrganizationName(QStringLiteral("NELMAR"));
    QCoreApplication::setApplicationName(QStringLiteral("VRD8"));
    ProgramInstance instance;
    return application.exec();
}

// ---- the test's side ----

struct State
{
    QString led;
    QString slot;
    bool pressed = false;
    int clicks = 0;
    QString status;
};

// One program instance as a child process, in a working directory of its own.
class Program
{
public:
    ~Program() { quit(); }

    bool start(quint16 port)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("VRT_SERVICE_PORT"), QString::number(port));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(directory.path());
        process.setStandardErrorFile(QProcess::nullDevice()); // its log copy; the file has it
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--program")});
        return process.waitForStarted(30000) && nextLine(QStringLiteral("hello")) == "hello";
    }
    void send(const QString& command)
    {
        process.write((command + QLatin1Char('\n')).toUtf8());
        process.waitForBytesWritten(5000);
    }
    bool ask(const QString& command)
    {
        send(command);
        return nextLine(QStringLiteral("done ")).startsWith(QStringLiteral("done"));
    }
    State state()
    {
        send(QStringLiteral("state"));
        const QString line = nextLine(QStringLiteral("state "));
        const QStringList head = line.section(QLatin1Char('|'), 0, 0).split(QLatin1Char(' '));
        State s;
        s.led = head.value(1);
        s.slot = head.value(2);
        s.pressed = head.value(3) == QLatin1String("1");
        s.clicks = head.value(4).toInt();
        s.status = line.section(QLatin1Char('|'), 1);
        return s;
    }
    bool waitFor(const std::function<bool(const State&)>& done, int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (process.state() != QProcess::Running) {
                qWarning("the program instance ended: exit code %d", process.exitCode());
                return false;
            }
            if (done(state()))
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    void quit()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        send(QStringLiteral("quit"));
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

private:
    // The next line of the instance that starts with prefix; empty after 30 s.
    QString nextLine(const QString& prefix)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                if (line.startsWith(prefix))
                    return line;
            }
            if (process.state() != QProcess::Running)
                return QString();
            process.waitForReadyRead(100);
        }
        return QString();
    }

    QTemporaryDir directory;
    QProcess process;
};

// The slots the user's set-up (one channel) started playing on, from the service's log lines
// [from, to): every close's 0 V generation configures all the module's outputs instead.
QList<int> setupStarts(const ServiceLog& log, int from, int to)
{
    static const QRegularExpression config(
        QStringLiteral(R"(VRT-0001 slot (\d+): config divider \d+, (\d+) channels)"));
    static const QRegularExpression start(QStringLiteral(R"(VRT-0001 slot (\d+): start )"));
    QHash<int, int> channels;
    QList<int> found;
    for (int i = 0; i < to && i < log.lines.size(); ++i) {
        const QString& line = log.lines.at(i);
        if (const QRegularExpressionMatch m = config.match(line); m.hasMatch())
            channels[m.captured(1).toInt()] = m.captured(2).toInt();
        else if (const QRegularExpressionMatch s = start.match(line);
                 s.hasMatch() && i >= from && channels.value(s.captured(1).toInt()) == 1)
            found.append(s.captured(1).toInt());
    }
    return found;
}

// A generates the set-up on slot 2: green, slot 2 current, "Старт" pressed, and the service
// plays it there.
bool generatesOnSlot2(Program& a, const CrateService& service)
{
    const State s = a.state();
    if (s.led == QLatin1String("green") && s.slot == QLatin1String("2") && s.pressed) {
        const ServiceLog log(service.log());
        const int last = log.lines.size();
        int started = -1, stopped = -1;
        for (int i = 0; i < last; ++i) {
            if (log.lines.at(i).contains(QStringLiteral("VRT-0001 slot 2: start")) &&
                setupStarts(log, i, i + 1).size() == 1)
                started = i;
            if (log.lines.at(i).contains(QStringLiteral("VRT-0001 slot 2: stop")))
                stopped = i;
        }
        return started > stopped;
    }
    return false;
}

// Back to the situation each round begins with: A generating on slot 2.
bool backToSlot2(Program& a, const CrateService& service)
{
    if (generatesOnSlot2(a, service))
        return true;
    const int clicks = a.state().clicks;
    a.send(QStringLiteral("refresh 0"));
    if (!a.waitFor(
            [&](const State& s) { return s.clicks > clicks && s.led != QLatin1String("gray"); }))
        return false;
    if (a.state().slot != QLatin1String("2")) {
        a.ask(QStringLiteral("slot 2"));
        if (!a.waitFor([](const State& s) { return s.led == QLatin1String("green"); }))
            return false;
    }
    if (!a.state().pressed)
        a.ask(QStringLiteral("start"));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && !generatesOnSlot2(a, service))
        QTest::qWait(20);
    return generatesOnSlot2(a, service);
}

} // namespace

class TestTwoPrograms : public QObject
{
    Q_OBJECT

private slots:
    void searchesAtOnceKeepTheChosenModule();
};

void TestTwoPrograms::searchesAtOnceKeepTheChosenModule()
{
    CrateService service;
    QVERIFY(service.start());
    Program a;
    QVERIFY(a.start(service.port()));
    QVERIFY(a.ask(QStringLiteral("open 0")));
    QVERIFY(a.waitFor([](const State& s) { return s.led == QLatin1String("green"); }));
    QVERIFY(a.ask(QStringLiteral("dc")));
    QVERIFY(a.ask(QStringLiteral("start")));
    QVERIFY2(backToSlot2(a, service), qPrintable(service.log()));

    int unchosen = 0, taken = 0, untold = 0;
    for (int round = 0; round < kRounds; ++round) {
        QVERIFY2(backToSlot2(a, service), qPrintable(QStringLiteral("round %1").arg(round)));
        const int from = ServiceLog(service.log()).lines.size();
        const int clicks = a.state().clicks;
        Program b;
        QVERIFY(b.start(service.port()));
        // A's search starts 100 ms after its "Обновить", B's at its first show, a few ms after
        // the window opens: the window opens from round to round a little before or after
        // A's search, so that the two searches overlap in many rounds.
        a.send(QStringLiteral("refresh 0"));
        b.send(QStringLiteral("open %1").arg(70 + (round % 10) * 4));
        QVERIFY(b.waitFor([](const State& s) {
            return s.led == QLatin1String("green") || s.led == QLatin1String("red");
        }));
        QVERIFY(a.waitFor(
            [&](const State& s) { return s.clicks > clicks && s.led != QLatin1String("gray"); }));
        const State after = a.state();
        const QList<int> played = setupStarts(ServiceLog(service.log()), from, INT_MAX);
        if (played.count(2) != played.size()) {
            ++unchosen;
            QStringList names;
            for (int slot : played)
                names << QString::number(slot);
            qInfo("round %d: the set-up played on slots %s", round, qPrintable(names.join(',')));
        }
        if (after.led != QLatin1String("green") || after.slot != QLatin1String("2")) {
            ++taken;
            // Nothing else was selected, the button is released, and the status bar says why.
            const bool told = !after.pressed && after.slot == QLatin1String("-") &&
                              after.status.endsWith(QStringLiteral("крейт VRT-0001, слот 2"));
            if (!told) {
                ++untold;
                qInfo("round %d: A shows %s slot %s, button %s, status \"%s\"", round,
                      qPrintable(after.led), qPrintable(after.slot),
                      after.pressed ? "pressed" : "released", qPrintable(after.status));
            }
        }
        b.quit();
    }
    qInfo("%d rounds; the set-up played on a module nobody chose in %d; A lost slot 2 in %d, "
          "%d of them without the button released and the reason shown",
          kRounds, unchosen, taken, untold);
    QCOMPARE(unchosen, 0);
    QCOMPARE(untold, 0);
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--program") == 0)
        return runProgramInstance(argc, argv);
    QApplication application(argc, argv);
    TestTwoPrograms test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_twoprograms.moc"
