// Set-ups in the real program (offscreen main window, simulated service recording): a set-up made
// by real input is saved, the program closed and started again, the set-up opened; every widget
// and the recording equal the original's. Opening while generating restarts once with the new
// set-up, opening while stopped starts nothing, a set-up the module cannot take changes nothing,
// and the one pass waits for no other thread.
#include "app/setupmenu.h"
#include "core/setupfile.h"
#include "modules/guithread.h"
#include "support/capturedmessages.h"
#include "support/modulevrd8inspector.h"
#include "support/programwindow.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <clocale>
#include <memory>

namespace {

// One channel as the user enters it. Kind "AC", "DC" or a custom shape's text.
struct Typed
{
    int number;
    QString kind;
    bool high;
    int millivolts;     // RMS, level, or custom amplitude
    QString hertz;      // as typed
    int offset;         // custom only
    QString phase = {}; // custom only, degrees as typed; empty: left at 0
};
using Typing = QVector<Typed>;

bool isCustom(const Typed& c)
{
    return c.kind != QLatin1String("AC") && c.kind != QLatin1String("DC");
}

class SetupWindow : public ProgramWindow
{
public:
    explicit SetupWindow(bool custom) : ProgramWindow(custom) {}

    // Closes the program and starts it again in the same folder, on the same service.
    void restartProgram()
    {
        rig.close();
        open(true);
    }
    ModuleVrd8* module() const
    {
        return static_cast<ModuleVrd8*>(rig.window->hardwareEngine()->moduleObject());
    }
    // Every event queued to the module thread so far has run (and with it any restart), and
    // every token it took is back.
    bool moduleCameRound()
    {
        return ProgramWindow::moduleCameRound() && ModuleVrd8Inspector(module()).tokensBalanced();
    }

    // Every widget the set-up writes, as text: compared whole before and after.
    QStringList widgets() const
    {
        QStringList all;
        for (int n = 1; n <= 8; ++n) {
            const bool custom = type(n)->currentText() == QStringLiteral("Особый");
            // Enabled, or (in an unticked group) enabled again by ticking it.
            all << QStringLiteral("ch%1 on=%2 type=%3 range=%4 v=%5 [%6..%7] f=%8 venabled=%9")
                       .arg(n)
                       .arg(group(n)->isChecked())
                       .arg(type(n)->currentText(), range(n)->currentText())
                       .arg(voltage(n)->value())
                       .arg(custom ? 0 : voltage(n)->minimum())
                       .arg(custom ? 0 : voltage(n)->maximum())
                       .arg(frequency(n)->value(), 0, 'f', frequency(n)->decimals())
                       .arg(voltage(n)->isEnabled() ||
                            !voltage(n)->testAttribute(Qt::WA_ForceDisabled));
        }
        // With kinds that differ, the greyed summary frequency depends on which change came
        // last (a kind change shows "-", a channel ticked on shows channel 1's): not part of
        // the set-up.
        const bool mixedKinds = summaryType()->currentIndex() < 0;
        all << QStringLiteral("summary type=%1 range=%2 v=%3 f=%4 all=%5 mode=%6")
                   .arg(summaryType()->currentText(), summaryRange()->currentText(),
                        summaryVoltage()->text(),
                        mixedKinds ? QStringLiteral("(kinds differ)")
                                   : QString::number(summaryFrequency()->value(), 'f',
                                                     summaryFrequency()->decimals()))
                   .arg(allChannels()->checkState())
                   .arg(mode()->currentText());
        return all;
    }

    // The custom records, shown one by one as the user would look at them: focus each custom
    // channel and read the generator.
    QStringList customRecords(const Typing& typing)
    {
        QStringList all;
        for (const Typed& c : typing) {
            if (!isCustom(c))
                continue;
            group(c.number)->setFocus(Qt::MouseFocusReason);
            if (!QTest::qWaitFor([&] {
                    return ModuleVrd8Inspector(module()).focusedChannel() == c.number &&
                           customGroup()->isEnabled();
                }))
                return {QStringLiteral("channel %1 not focused").arg(c.number)};
            moduleCameRound();
            all << QStringLiteral("ch%1 %2 %3 %4 %5 %6°")
                       .arg(c.number)
                       .arg(customShape()->currentText())
                       .arg(customAmplitude()->value())
                       .arg(customFrequency()->value(), 0, 'f', customFrequency()->decimals())
                       .arg(customOffset()->value())
                       .arg(customPhase()->value(), 0, 'f', 1);
        }
        return all;
    }
};

QString rangeText(const Typed& c)
{
    if (c.kind == QLatin1String("DC"))
        return c.high ? QStringLiteral("10 В") : QStringLiteral("1 В");
    return c.high ? QStringLiteral("7 В") : QStringLiteral("0.7 В");
}

// The process's locale, C library and Qt default alike: Russian (decimal comma) from a locale
// made for the test, or C again. False when the Russian one cannot be made here.
bool useRussianLocale(const QTemporaryDir& folder)
{
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("ru_RU"), QStringLiteral("-f"),
                     QStringLiteral("UTF-8"), folder.filePath(QStringLiteral("ru_RU.UTF-8"))});
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
        return false;
    qputenv("LOCPATH", QFile::encodeName(folder.path()));
    if (setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr)
        return false;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    return true;
}

void useCLocale()
{
    setlocale(LC_ALL, "C");
    qunsetenv("LOCPATH");
    QLocale::setDefault(QLocale::c());
}

// A frequency as the user types it in the window's locale.
QString typed(const QString& hertz)
{
    return QString(hertz).replace(QLatin1Char('.'), QLocale().decimalPoint());
}

void setUp(SetupWindow& w, const Typing& typing, bool streaming)
{
    for (const Typed& c : typing)
        if (!w.group(c.number)->isChecked())
            w.clickGroup(c.number);
    bool oneWanted = false;
    for (const Typed& c : typing)
        oneWanted = oneWanted || c.number == 1;
    if (!oneWanted)
        w.clickGroup(1);
    for (const Typed& c : typing) {
        const int n = c.number;
        if (isCustom(c)) {
            w.select(w.type(n), QStringLiteral("Особый"));
            QTRY_VERIFY(w.customGroup()->isEnabled());
            QTRY_COMPARE(ModuleVrd8Inspector(w.module()).focusedChannel(), n);
            QTRY_COMPARE(w.customAmplitude()->value(), 0);
            w.select(w.range(n), rangeText(c));
            w.select(w.customShape(), c.kind);
            w.typeInto(w.customAmplitude(), QString::number(c.millivolts));
            w.typeInto(w.customFrequency(), typed(c.hertz));
            w.typeInto(w.customOffset(), QString::number(c.offset));
            QTRY_COMPARE(w.customOffset()->value(), c.offset);
            if (!c.phase.isEmpty()) {
                w.typeInto(w.customPhase(), typed(c.phase));
                QTRY_COMPARE(w.customPhase()->value(), c.phase.toDouble());
            }
            QVERIFY(w.moduleCameRound());
            continue;
        }
        w.select(w.type(n), c.kind);
        QVERIFY(w.moduleCameRound()); // the range box relabelled for the kind
        w.select(w.range(n), rangeText(c));
        QTRY_COMPARE(w.range(n)->currentText(), rangeText(c));
        QTRY_COMPARE(w.voltage(n)->minimum(), c.kind == QLatin1String("AC") ? 0 : -10000);
        const bool ac = c.kind == QLatin1String("AC");
        QTRY_COMPARE(w.voltage(n)->maximum(), ac ? (c.high ? 7000 : 700) : (c.high ? 10000 : 1000));
        QVERIFY(w.moduleCameRound());
        w.typeInto(w.voltage(n), QString::number(c.millivolts));
        QTRY_COMPARE(w.voltage(n)->value(), c.millivolts);
        if (c.kind == QLatin1String("AC")) {
            w.typeInto(w.frequency(n), typed(c.hertz));
            QTRY_COMPARE(w.frequency(n)->value(), c.hertz.toDouble());
        }
    }
    if (streaming)
        w.select(w.mode(), QStringLiteral("Потоковый"));
    QVERIFY(w.moduleCameRound());
}

Setup levels(int millivoltsOne, int millivoltsTwo)
{
    Setup setup;
    setup.name = QStringLiteral("уровни");
    setup.channels[0] = {true, VoltageType::DC, OutputRange::OneToOne, millivoltsOne, 1.0};
    setup.channels[1] = {true, VoltageType::DC, OutputRange::OneToOne, millivoltsTwo, 1.0};
    return setup;
}

} // namespace

Q_DECLARE_METATYPE(Typing)

class TestSetups : public QObject
{
    Q_OBJECT

private slots:
    void savedAndOpenedAfterARestart_data();
    void savedAndOpenedAfterARestart();
    void openingWhileGeneratingRestartsOnce();
    void openingWhileStoppedStartsNothing();
    void refusedSetupChangesNothing_data();
    void refusedSetupChangesNothing();
    void fourOutputModule();
    void commandLineStartsStoppedWithTheSetup();
    void theMenu();
};

void TestSetups::savedAndOpenedAfterARestart_data()
{
    QTest::addColumn<bool>("russian"); // saved under a Russian locale, opened under C
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<Typing>("typing");
    const Typing mixed{{1, "AC", true, 1500, "1000", 0},
                       {2, "DC", false, -700, "", 0},
                       {3, "AC", false, 300, "333.3", 0},
                       {5, "DC", true, 9000, "", 0}};
    QTest::newRow("AC and DC, every range, cyclic") << false << false << mixed;
    QTest::newRow("saved under ru_RU.UTF-8, opened under C")
        << true << false
        << Typing{{1, "AC", true, 1234, "1234.567", 0},
                  {2, "Треугольник", false, 800, "77.7", -50, "45.5"},
                  {3, "DC", false, -321, "", 0}};
    QTest::newRow("all eight, every shape, streaming")
        << false << true
        << Typing{{1, "Треугольник", true, 2000, "123.456", 500},
                  {2, "Пила", false, 400, "50", -100, "120"},
                  {3, "Импульс", true, 3000, "250", 0, "359.9"},
                  {4, "Линия", false, 0, "1", 700},
                  {5, "Синус", true, 1000, "999", -300, "90"},
                  {6, "AC", true, 2500, "3100", 0},
                  {7, "DC", true, -4000, "", 0},
                  {8, "AC", false, 50, "3", 0}};
}

void TestSetups::savedAndOpenedAfterARestart()
{
    QFETCH(bool, russian);
    QFETCH(bool, streaming);
    QFETCH(Typing, typing);
    bool custom = false;
    for (const Typed& c : typing)
        custom = custom || isCustom(c);
    QTemporaryDir localeFolder;
    if (russian && !useRussianLocale(localeFolder))
        QSKIP("localedef could not make the ru_RU.UTF-8 locale (package locales)");
    // Back to C however the test ends.
    const std::unique_ptr<void, void (*)(void*)> cAgain(&localeFolder, [](void*) { useCLocale(); });
    SetupWindow w(custom);
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    const long blockingByInput = GuiThread::blockingCalls();
    setUp(w, typing, streaming);
    qInfo("set by input: %ld blocking calls to the GUI thread",
          GuiThread::blockingCalls() - blockingByInput);
    const QStringList typedWidgets = w.widgets();
    const QStringList typedRecords = w.customRecords(typing);
    QVERIFY(w.startGenerating());
    const Recording original = w.stopAndRecord();
    QVERIFY(!original.tracks.isEmpty());

    // Saved after the start, while the boxes show the fitted frequencies: the requests go in.
    QTemporaryDir elsewhere;
    const QString path = elsewhere.filePath(QStringLiteral("набор.tvs"));
    QVERIFY(w.menu()->saveTo(path));
    QVERIFY(!w.rig.window->isWindowModified());
    QCOMPARE(w.rig.window->windowTitle(), QStringLiteral("набор[*] — VRD8_lomi - 1.4.27"));

    QString openPath = path;
    QTemporaryDir another;
    if (russian) {
        useCLocale();
        QCOMPARE(QLocale().decimalPoint(), QLatin1Char('.'));
        openPath = another.filePath(QStringLiteral("copy.tvs"));
        QVERIFY(QFile::copy(path, openPath));
    }
    w.restartProgram();
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QVERIFY(w.widgets() != typedWidgets);
    QVERIFY(w.moduleCameRound()); // the start's own work done: only the pass is counted
    const long blockingBefore = GuiThread::blockingCalls();
    QVERIFY(w.menu()->open(openPath));
    // One pass in the GUI thread, which waits for no other thread; afterwards the module thread
    // swallows the pass's change signals by their tokens, and only the few controls without one
    // make it look at the widgets again.
    QVERIFY(w.moduleCameRound());
    const long blockingOpen = GuiThread::blockingCalls() - blockingBefore;
    qInfo("opened: %ld blocking calls to the GUI thread", blockingOpen);
    QVERIFY2(blockingOpen <= 4, qPrintable(QString::number(blockingOpen)));
    QCOMPARE(w.widgets(), typedWidgets);
    QCOMPARE(w.customRecords(typing), typedRecords);
    QVERIFY(!w.startButton()->isChecked());
    QVERIFY(w.startGenerating());
    const Recording reopened = w.stopAndRecord();
    QString why;
    QVERIFY2(sameOutput(original, reopened, &why), qPrintable(why));
    if (streaming) {
        QCOMPARE(original.underruns, 0);
        QCOMPARE(reopened.underruns, 0);
    }
}

void TestSetups::openingWhileGeneratingRestartsOnce()
{
    SetupWindow w(false);
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QTemporaryDir elsewhere;
    const QString path = elsewhere.filePath(QStringLiteral("levels.tvs"));
    // Another mode too: its box has no skip token, and its own slot would restart as well.
    Setup streamed = levels(2500, -1250);
    streamed.mode = GenerationMode::Streaming;
    QVERIFY(SetupFile::write(streamed, path, nullptr));
    QVERIFY(w.startGenerating());
    // The search's zeroing generations are written in the background: all of them first.
    QTRY_VERIFY_WITH_TIMEOUT(w.everythingRecorded(), 20000);
    const int starts = w.starts();
    const int recorded = w.recordingCount();
    const int locked = w.controlsLockedCount();
    QVERIFY(w.menu()->open(path));
    QTRY_COMPARE_WITH_TIMEOUT(w.starts(), starts + 1, 20000);
    QVERIFY(w.moduleCameRound());
    QCOMPARE(w.starts(), starts + 1);
    QCOMPARE(w.controlsLockedCount(), locked + 1);
    QVERIFY(w.startButton()->isChecked());
    const Recording playing = w.stopAndRecord();
    // Two generations ended: the one before the set-up and the set-up's own, nothing between.
    QCOMPARE(w.recordingCount(), recorded + 2);
    QCOMPARE(playing.mode, QStringLiteral("stream"));
    QCOMPARE(playing.underruns, 0);
    QCOMPARE(playing.tracks.size(), 2);
    QVERIFY(qAbs(playing.tracks.at(0).mean - 2.5) < 0.001);
    QVERIFY(qAbs(playing.tracks.at(1).mean + 1.25) < 0.001);
}

void TestSetups::openingWhileStoppedStartsNothing()
{
    SetupWindow w(false);
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QTemporaryDir elsewhere;
    const QString path = elsewhere.filePath(QStringLiteral("levels.tvs"));
    QVERIFY(SetupFile::write(levels(800, 900), path, nullptr));
    const int starts = w.starts();
    QVERIFY(w.menu()->open(path));
    QVERIFY(w.moduleCameRound());
    QCOMPARE(w.starts(), starts);
    QVERIFY(!w.startButton()->isChecked());
    QCOMPARE(w.controlsLockedCount(), 0);
    // The next "Старт" plays the set-up.
    QVERIFY(w.startGenerating());
    const Recording playing = w.stopAndRecord();
    QCOMPARE(playing.tracks.size(), 2);
    QVERIFY(qAbs(playing.tracks.at(0).mean - 0.8) < 0.001);
}

void TestSetups::refusedSetupChangesNothing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    Setup custom = levels(100, 200);
    custom.channels[1].type = VoltageType::Custom;
    QTest::newRow("custom signals switched off")
        << SetupFile::text(custom) << QStringLiteral("EnableCustomSignals=false");
    // A disabled one too: its kind box cannot show it, a later tick would play nothing, and a
    // save would write it as AC.
    Setup laterCustom = levels(100, 200);
    laterCustom.channels[3].type = VoltageType::Custom;
    QTest::newRow("a disabled custom channel with custom signals switched off")
        << SetupFile::text(laterCustom) << QStringLiteral("EnableCustomSignals=false");
    QTest::newRow("a value out of range")
        << SetupFile::text(levels(100, 200)).replace("Voltage=200", "Voltage=20000")
        << QStringLiteral("[Channel2] Voltage=20000");
    QTest::newRow("binary") << QByteArray("\x01\x02\x00\xff", 4)
                            << QStringLiteral("двоичные данные");
}

void TestSetups::refusedSetupChangesNothing()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    SetupWindow w(false);
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QTemporaryDir elsewhere;
    QFile file(elsewhere.filePath(QStringLiteral("bad.tvs")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    const QStringList before = w.widgets();
    const QString title = w.rig.window->windowTitle();
    const CapturedMessages messages;
    QVERIFY(!w.menu()->open(file.fileName()));
    QVERIFY(w.moduleCameRound());
    QCOMPARE(w.widgets(), before);
    QCOMPARE(w.rig.window->windowTitle(), title);
    QCOMPARE(messages.criticals().size(), 1);
    QVERIFY2(messages.criticals().first().contains(file.fileName()) &&
                 messages.criticals().first().contains(reason),
             qPrintable(messages.criticals().first()));
}

void TestSetups::fourOutputModule()
{
    SetupWindow w(false);
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    const int slot7 = w.rig.slotList()->findText(QStringLiteral("Слот 7"), Qt::MatchStartsWith);
    QVERIFY(slot7 >= 0);
    w.rig.slotList()->setCurrentIndex(slot7);
    QTRY_COMPARE(w.rig.moduleLed(), QStringLiteral("green"));
    QTRY_COMPARE(ModuleVrd8Inspector(w.module()).descriptor().moduleChannelCount, 4);
    QTemporaryDir elsewhere;
    Setup five = levels(100, 200);
    five.channels[4] = five.channels[0];
    const QString tooMany = elsewhere.filePath(QStringLiteral("five.tvs"));
    QVERIFY(SetupFile::write(five, tooMany, nullptr));
    const QStringList before = w.widgets();
    const CapturedMessages messages;
    QVERIFY(!w.menu()->open(tooMany));
    QCOMPARE(w.widgets(), before);
    QVERIFY2(
        messages.criticals().value(0).contains(QStringLiteral("включён канал 5, а у модуля 4")),
        qPrintable(messages.criticals().value(0)));
    // Outputs 5 to 8 present but off: taken.
    Setup four = levels(100, 200);
    four.channels[3] = four.channels[0];
    const QString fits = elsewhere.filePath(QStringLiteral("four.tvs"));
    QVERIFY(SetupFile::write(four, fits, nullptr));
    QVERIFY(w.menu()->open(fits));
    QVERIFY(w.group(4)->isChecked());
    QCOMPARE(w.type(4)->currentText(), QStringLiteral("DC"));
}

void TestSetups::commandLineStartsStoppedWithTheSetup()
{
    // As the entry does for --setup: handed to the window before its first selection.
    QTemporaryDir elsewhere;
    const QString path = elsewhere.filePath(QStringLiteral("start.tvs"));
    QVERIFY(SetupFile::write(levels(3000, -3000), path, nullptr));
    SetupWindow w(false);
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    // The first selection has happened already in the constructor's window: start another one.
    w.rig.close();
    w.rig.window = std::make_unique<MainWindow>();
    w.rig.window->setupMenu()->setStartSetup(path);
    w.rig.window->show();
    QTRY_COMPARE_WITH_TIMEOUT(w.rig.window->setupMenu()->currentPath(), path, 20000);
    SetupWindow& again = w;
    QTRY_COMPARE(again.rig.moduleLed(), QStringLiteral("green"));
    QWidget* controls = again.rig.moduleControls();
    auto* voltage = controls->findChild<QSpinBox*>(QStringLiteral("spinBoxVoltageCh1"));
    QCOMPARE(voltage->value(), 3000);
    auto* start =
        again.rig.moduleSettings()->findChild<QPushButton*>(QStringLiteral("pushButtonStartStop"));
    QVERIFY(!start->isChecked());
    QVERIFY(again.rig.window->windowTitle().startsWith(QStringLiteral("уровни[*]")));
    // The command line itself offers it.
    QProcess help;
    help.start(QStringLiteral(TERVANE_EXECUTABLE), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(20000));
    QVERIFY(
        QString::fromUtf8(help.readAllStandardOutput()).contains(QStringLiteral("--setup ФАЙЛ")));
}

void TestSetups::theMenu()
{
    SetupWindow w(false);
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QMenuBar* bar = w.rig.window->findChild<QMenuBar*>(QStringLiteral("menuBar"));
    QVERIFY(bar != nullptr);
    auto* menu = bar->findChild<QMenu*>(QStringLiteral("menuSetup"));
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->title(), QStringLiteral("Набор"));
    const QStringList expected = {
        QStringLiteral("actionSetupOpen|Открыть набор…|Ctrl+O"),
        QStringLiteral("actionSetupSave|Сохранить набор|Ctrl+S"),
        QStringLiteral("actionSetupSaveAs|Сохранить набор как…|Ctrl+Shift+S")};
    for (const QString& entry : expected) {
        const QStringList parts = entry.split(QLatin1Char('|'));
        auto* action = w.rig.window->findChild<QAction*>(parts.at(0));
        QVERIFY2(action != nullptr && menu->actions().contains(action), qPrintable(parts.at(0)));
        QCOMPARE(action->text(), parts.at(1));
        QCOMPARE(action->shortcut().toString(), parts.at(2));
    }
    auto* restore = w.rig.window->findChild<QAction*>(QStringLiteral("actionSetupRestore"));
    QVERIFY(restore->isCheckable() && !restore->isChecked());
    QCOMPARE(restore->text(), QStringLiteral("Открывать последний набор при запуске"));
    // Off by default: the settings file knows nothing of set-ups.
    QVERIFY(!QSettings(QStringLiteral("tervane.ini"), QSettings::IniFormat)
                 .childGroups()
                 .contains(QStringLiteral("Setups")));

    // Nine saves: the last eight, newest first.
    QTemporaryDir elsewhere;
    for (int i = 1; i <= 9; ++i)
        QVERIFY(w.menu()->saveTo(elsewhere.filePath(QStringLiteral("s%1.tvs").arg(i))));
    QCOMPARE(w.menu()->recentPaths().size(), 8);
    QCOMPARE(w.menu()->recentPaths().first(), elsewhere.filePath(QStringLiteral("s9.tvs")));
    auto* first = w.rig.window->findChild<QAction*>(QStringLiteral("actionSetupRecent1"));
    QVERIFY(first != nullptr && menu->actions().contains(first));
    QVERIFY(w.rig.window->findChild<QAction*>(QStringLiteral("actionSetupRecent9")) == nullptr);

    // A change marks the title; saving clears the mark.
    w.typeInto(w.voltage(1), QStringLiteral("321"));
    QTRY_VERIFY(w.rig.window->isWindowModified());
    QTest::keyClick(w.rig.window.get(), Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(!w.rig.window->isWindowModified());

    // Restored at the next start when asked to.
    restore->trigger();
    w.restartProgram();
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QTRY_COMPARE_WITH_TIMEOUT(w.menu()->currentPath(), elsewhere.filePath(QStringLiteral("s9.tvs")),
                              20000);
    QCOMPARE(w.voltage(1)->value(), 321);
    QVERIFY(!w.startButton()->isChecked());
}

QTEST_MAIN(TestSetups)
#include "tst_setups.moc"
