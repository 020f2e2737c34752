// Post-and-wait and GUI-thread calls on real widgets, from a worker thread and from the GUI thread
// itself: every wait ends, the control shows the value it really takes, and a skip token is
// released exactly when the control signals a change.
#include "modules/guithread.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QMutex>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStringList>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// Where the helper runs: in a worker thread (posted and awaited) or in the GUI thread (direct).
enum class Caller
{
    Worker,
    Gui
};

// Collects the warnings issued while it lives, in any thread; passes them on as well.
class WarningCatcher
{
public:
    // The instance is set before the handler is installed, because another thread may log the
    // moment it is in place. The pointer is shared, so only one catcher may live at a time.
    WarningCatcher()
    {
        instance = this;
        previous = qInstallMessageHandler(&WarningCatcher::handle);
    }
    // Taken down in the reverse order: the old handler is back before the pointer is cleared.
    ~WarningCatcher()
    {
        qInstallMessageHandler(previous);
        instance = nullptr;
    }
    QStringList warnings()
    {
        // The list is copied under the lock, as another thread may be appending to it.
        QMutexLocker locker(&mutex);
        return caught;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtWarningMsg && instance != nullptr) {
            // The lock covers only the append and is released before the message is passed on, so
            // the previous handler never runs with the mutex held.
            QMutexLocker locker(&instance->mutex);
            instance->caught << text;
        }
        if (instance != nullptr && instance->previous != nullptr)
            instance->previous(type, context, text);
    }

    // Qt takes a plain function as message handler, with no place for user data, so the function
    // finds its object through this pointer.
    static inline WarningCatcher* instance = nullptr;
    QtMessageHandler previous = nullptr;
    QMutex mutex;
    QStringList caught;
};

// Runs work in the caller's way; the GUI thread keeps serving its queue while a worker runs.
bool run(Caller caller, const std::function<void()>& work)
{
    if (caller == Caller::Gui) {
        work();
        return true;
    }
    std::unique_ptr<QThread> worker(QThread::create(work));
    QSignalSpy finished(worker.get(), &QThread::finished);
    worker->start();
    // Waiting on the spy runs an event loop in this thread, which delivers the calls the worker
    // posts here. Blocking in worker->wait() straight away would leave the worker waiting for a
    // GUI thread that waits for the worker.
    const bool ended = finished.wait(30000);
    // The finished signal comes shortly before the thread has really ended, and a QThread must not
    // be deleted while it runs, so it is joined before the unique_ptr goes.
    worker->wait();
    return ended;
}

} // namespace

// Needed for the caller column. The macro specialises a Qt template, so it stands outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Caller)

class TestGuiThread : public QObject
{
    Q_OBJECT

private slots:
    void callRunsInGuiThread_data();
    void callRunsInGuiThread();
    // The tests of waited changes share one pattern: bring the control to the shown value, attach
    // the spy and create the semaphore, then make the call. Signals from the set-up are thus not
    // counted, and token and spy can be compared directly.
    void spinBox_data();
    void spinBox();
    void doubleSpinBox_data();
    void doubleSpinBox();
    void decimalsChangedDuringTheWait();
    void comboBox_data();
    void comboBox();
    void checkable_data();
    void checkable();
    void unwaitedChanges();
};

void TestGuiThread::callRunsInGuiThread_data()
{
    QTest::addColumn<Caller>("caller");
    QTest::newRow("from a worker") << Caller::Worker;
    QTest::newRow("from the GUI thread") << Caller::Gui;
}

void TestGuiThread::callRunsInGuiThread()
{
    QFETCH(Caller, caller);
    // The worker writes these locals without a lock. That works because run returns only after the
    // thread is joined, and they are read after that.
    QThread* ranIn = nullptr;
    int result = 0;
    bool current = true;
    QVERIFY(run(caller, [&] {
        // Evaluated in the caller's own thread, so it is false in the worker although the lambda
        // given to call runs in the GUI thread both times.
        current = GuiThread::isCurrent();
        result = GuiThread::call([&ranIn] {
            ranIn = QThread::currentThread();
            return 42;
        });
        GuiThread::call([] {}); // the void form ends too
    }));
    QCOMPARE(result, 42);
    QCOMPARE(ranIn, qApp->thread());
    QCOMPARE(current, caller == Caller::Gui);
}

void TestGuiThread::spinBox_data()
{
    // In each row the box starts at shown, is sent posted and must end at taken. The two differ
    // when the box adjusts the value, and a wait that looked for posted itself would then never be
    // satisfied.
    QTest::addColumn<Caller>("caller");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<bool>("wrapping");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("posted");
    QTest::addColumn<int>("taken");
    for (Caller caller : {Caller::Worker, Caller::Gui}) {
        const char* who = caller == Caller::Worker ? "worker" : "gui";
        QTest::addRow("%s: inside the limits", who)
            << caller << 0 << 700 << false << 0 << 400 << 400;
        QTest::addRow("%s: beyond the maximum is clamped", who)
            << caller << 0 << 700 << false << 0 << 1500 << 700;
        QTest::addRow("%s: below the minimum is clamped", who)
            << caller << -10000 << 1000 << false << 0 << -20000 << -10000;
        // 1500 is clamped to 700, which the box shows already. No signal follows, so the wait has
        // to end without one and no token may be released.
        QTest::addRow("%s: clamped value already shown", who)
            << caller << 0 << 700 << false << 700 << 1500 << 700;
        QTest::addRow("%s: same value", who) << caller << -1 << 700 << false << 300 << 300 << 300;
        // A wrapping box jumps to the opposite limit and does not carry the excess over: in 0 to
        // 100, 150 gives 0 and -1 gives 100.
        QTest::addRow("%s: wrapping box above its maximum", who)
            << caller << 0 << 100 << true << 50 << 150 << 0;
        QTest::addRow("%s: wrapping box below its minimum", who)
            << caller << 0 << 100 << true << 50 << -1 << 100;
    }
}

void TestGuiThread::spinBox()
{
    QFETCH(Caller, caller);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(bool, wrapping);
    QFETCH(int, shown);
    QFETCH(int, posted);
    QFETCH(int, taken);

    QSpinBox box;
    // The range comes before the value, since a new spin box allows only 0 to 99 and would cut a
    // shown value of 300 or 700.
    box.setRange(minimum, maximum);
    box.setWrapping(wrapping);
    box.setValue(shown);
    // valueTaken only predicts. If it changed the box, the call below would find the value already
    // shown and the token count would come out wrong.
    QCOMPARE(GuiThread::valueTaken(&box, posted), taken);

    QSignalSpy changes(&box, QOverload<int>::of(&QSpinBox::valueChanged));
    QSemaphore token;
    WarningCatcher catcher;
    QVERIFY(run(caller, [&] { GuiThread::setValue(&box, posted, &token); }));
    QCOMPARE(box.value(), taken);
    // One unit for each change signal the program caused: none when the value was shown
    // already.
    QCOMPARE(token.available(), changes.count());
    // Checked against the row as well, so a signal missing from both the spy and the token cannot
    // pass as agreement.
    QCOMPARE(token.available(), taken == shown ? 0 : 1);
    QVERIFY2(catcher.warnings().isEmpty(), qPrintable(catcher.warnings().join('\n')));
}

void TestGuiThread::doubleSpinBox_data()
{
    QTest::addColumn<Caller>("caller");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("shown");
    QTest::addColumn<double>("posted");
    QTest::addColumn<double>("taken");
    for (Caller caller : {Caller::Worker, Caller::Gui}) {
        const char* who = caller == Caller::Worker ? "worker" : "gui";
        QTest::addRow("%s: rounded to the decimals", who)
            << caller << 3 << 1.0 << 249999.0 << 1.0 << 1234.56789 << 1234.568;
        QTest::addRow("%s: rounded to fewer decimals", who)
            << caller << 1 << 1.0 << 249999.0 << 1.0 << 50.06 << 50.1;
        QTest::addRow("%s: beyond the maximum is clamped", who)
            << caller << 3 << 1.0 << 124999.0 << 1.0 << 200000.0 << 124999.0;
        // The minimum is 0.0 here, so a posted 0 is a legal value and must not be raised to 1.
        QTest::addRow("%s: mixed marker", who)
            << caller << 3 << 0.0 << 249999.0 << 1.0 << 0.0 << 0.0;
        // 1.2511 rounds to 1.25 at two decimals, which is already shown: no signal and no token.
        QTest::addRow("%s: rounded value already shown", who)
            << caller << 2 << 0.0 << 100.0 << 1.25 << 1.2511 << 1.25;
        // NaN is unequal even to itself, so a wait comparing the box with the posted value could
        // not end. The expected value is the finite one the box settles on.
        QTest::addRow("%s: not a number goes to the maximum", who)
            << caller << 3 << 1.0 << 249999.0 << 1.0 << double(NAN) << 249999.0;
    }
}

void TestGuiThread::doubleSpinBox()
{
    QFETCH(Caller, caller);
    QFETCH(int, decimals);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, shown);
    QFETCH(double, posted);
    QFETCH(double, taken);

    QDoubleSpinBox box;
    // Decimals are set first because a double spin box rounds its limits and its value to them.
    box.setDecimals(decimals);
    box.setRange(minimum, maximum);
    box.setValue(shown);
    QCOMPARE(GuiThread::valueTaken(&box, posted), taken);

    QSignalSpy changes(&box, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
    QSemaphore token;
    WarningCatcher catcher;
    QVERIFY(run(caller, [&] { GuiThread::setValue(&box, posted, &token); }));
    QCOMPARE(box.value(), taken);
    QCOMPARE(token.available(), changes.count());
    // The exact comparison of doubles works because rows that expect no change write shown and
    // taken as the same literal.
    QCOMPARE(token.available(), taken == shown ? 0 : 1);
    QVERIFY2(catcher.warnings().isEmpty(), qPrintable(catcher.warnings().join('\n')));
}

// Accepting the options changes the frequency boxes' decimals; it can land between a worker's
// look at a box and its posted value arriving there. The wait then ends with the value as the new
// decimals show it, at once, not after giving up.
void TestGuiThread::decimalsChangedDuringTheWait()
{
    QDoubleSpinBox box;
    box.setDecimals(3);
    box.setRange(1.0, 249999.0);
    box.setValue(1.0);
    struct MoreDecimalsFirst : QObject
    {
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // A call queued to an object reaches it as a MetaCall event, and a filter sees the
            // event first. The box therefore has five decimals by the time the posted call runs;
            // returning false lets that call through.
            if (event->type() == QEvent::MetaCall)
                static_cast<QDoubleSpinBox*>(watched)->setDecimals(5);
            return false;
        }
    } options;
    box.installEventFilter(&options);

    WarningCatcher catcher;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(run(Caller::Worker, [&] { GuiThread::setValue(&box, 1234.56789, nullptr); }));
    // Five seconds is far below the 30 that run allows, so this tells a wait that ended with the
    // value from one that ran out.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(box.decimals(), 5);
    // All five decimals survive. Under the three the worker could have seen, the value would have
    // been 1234.568.
    QCOMPARE(box.value(), 1234.56789);
    QVERIFY2(catcher.warnings().isEmpty(), qPrintable(catcher.warnings().join('\n')));
}

void TestGuiThread::comboBox_data()
{
    QTest::addColumn<Caller>("caller");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("posted");
    QTest::addColumn<int>("taken");
    for (Caller caller : {Caller::Worker, Caller::Gui}) {
        const char* who = caller == Caller::Worker ? "worker" : "gui";
        QTest::addRow("%s: another item", who) << caller << 0 << 2 << 2;
        // A combo box answers an index outside its items with -1, no selection, and does not clamp
        // to the last item.
        QTest::addRow("%s: beyond the items gives none", who) << caller << 0 << 7 << -1;
        QTest::addRow("%s: no item", who) << caller << 1 << -1 << -1;
        // Index 9 also ends as -1, which is shown already, so no change is signalled.
        QTest::addRow("%s: none already shown", who) << caller << -1 << 9 << -1;
        QTest::addRow("%s: item already shown", who) << caller << 1 << 1 << 1;
    }
}

void TestGuiThread::comboBox()
{
    QFETCH(Caller, caller);
    QFETCH(int, shown);
    QFETCH(int, posted);
    QFETCH(int, taken);

    QComboBox box;
    box.addItems({QStringLiteral("AC"), QStringLiteral("DC"), QStringLiteral("Особый")});
    // Set after filling, because adding items to an empty combo box selects the first one. A shown
    // value of -1 clears that selection.
    box.setCurrentIndex(shown);
    QSignalSpy changes(&box, QOverload<int>::of(&QComboBox::currentIndexChanged));
    QSemaphore token;
    WarningCatcher catcher;
    QVERIFY(run(caller, [&] { GuiThread::setCurrentIndex(&box, posted, &token); }));
    QCOMPARE(box.currentIndex(), taken);
    QCOMPARE(token.available(), changes.count());
    QCOMPARE(token.available(), taken == shown ? 0 : 1);
    QVERIFY2(catcher.warnings().isEmpty(), qPrintable(catcher.warnings().join('\n')));
}

void TestGuiThread::checkable_data()
{
    QTest::addColumn<Caller>("caller");
    QTest::addColumn<QString>("kind");
    // Held as an int because a bool has no room for the partly checked state.
    QTest::addColumn<int>("shown"); // Qt::CheckState
    QTest::addColumn<bool>("posted");
    QTest::addColumn<int>("taken");
    QTest::addColumn<int>("tokens");
    for (Caller caller : {Caller::Worker, Caller::Gui}) {
        const char* who = caller == Caller::Worker ? "worker" : "gui";
        QTest::addRow("%s: group box on", who)
            << caller << "group" << int(Qt::Unchecked) << true << int(Qt::Checked) << 1;
        QTest::addRow("%s: group box already off", who)
            << caller << "group" << int(Qt::Unchecked) << false << int(Qt::Unchecked) << 0;
        // A group box that is not checkable ignores setChecked, so the call has to finish with
        // nothing changed and no token.
        QTest::addRow("%s: group box not checkable", who)
            << caller << "plain group" << int(Qt::Unchecked) << true << int(Qt::Unchecked) << 0;
        QTest::addRow("%s: button on", who)
            << caller << "button" << int(Qt::Unchecked) << true << int(Qt::Checked) << 1;
        // A partly checked box counts as checked, yet setChecked(true) still makes it Checked
        // and signals the change.
        QTest::addRow("%s: tristate box from partial to on", who)
            << caller << "tristate" << int(Qt::PartiallyChecked) << true << int(Qt::Checked) << 1;
        QTest::addRow("%s: tristate box from partial to off", who)
            << caller << "tristate" << int(Qt::PartiallyChecked) << false << int(Qt::Unchecked)
            << 1;
        QTest::addRow("%s: tristate box already on", who)
            << caller << "tristate" << int(Qt::Checked) << true << int(Qt::Checked) << 0;
    }
}

void TestGuiThread::checkable()
{
    QFETCH(Caller, caller);
    QFETCH(QString, kind);
    QFETCH(int, shown);
    QFETCH(bool, posted);
    QFETCH(int, taken);
    QFETCH(int, tokens);

    QSemaphore token;
    WarningCatcher catcher;
    // Both "group" and "plain group" come here; only the first is made checkable.
    if (kind.endsWith(QLatin1String("group"))) {
        QGroupBox box;
        box.setCheckable(kind == QLatin1String("group"));
        // Making a group box checkable also checks it, so the starting state is set afterwards.
        box.setChecked(shown == Qt::Checked);
        QSignalSpy changes(&box, &QGroupBox::toggled);
        QVERIFY(run(caller, [&] { GuiThread::setChecked(&box, posted, &token); }));
        QCOMPARE(box.isChecked(), taken == Qt::Checked);
        QCOMPARE(token.available(), changes.count());
    } else if (kind == QLatin1String("button")) {
        QPushButton button;
        button.setCheckable(true);
        button.setChecked(shown == Qt::Checked);
        QSignalSpy changes(&button, &QPushButton::toggled);
        QVERIFY(run(caller, [&] { GuiThread::setChecked(&button, posted, &token); }));
        QCOMPARE(button.isChecked(), taken == Qt::Checked);
        QCOMPARE(token.available(), changes.count());
    } else {
        QCheckBox box;
        box.setTristate(true);
        box.setCheckState(Qt::CheckState(shown));
        // The spy listens to stateChanged because toggled stays silent when a box goes from partly
        // checked to checked.
        QSignalSpy changes(&box, &QCheckBox::stateChanged);
        QVERIFY(run(caller, [&] { GuiThread::setChecked(&box, posted, &token); }));
        QCOMPARE(int(box.checkState()), taken);
        QCOMPARE(token.available(), changes.count());
    }
    QCOMPARE(token.available(), tokens);
    QVERIFY2(catcher.warnings().isEmpty(), qPrintable(catcher.warnings().join('\n')));
}

void TestGuiThread::unwaitedChanges()
{
    QSpinBox box;
    // Posted from a worker, they arrive later through the GUI thread's queue.
    QVERIFY(run(Caller::Worker, [&] {
        GuiThread::setEnabled(&box, false);
        GuiThread::setStyleSheet(&box, QStringLiteral("QSpinBox { color: red; }"));
    }));
    // These calls do not wait for their effect, so the checks poll while events are processed.
    QTRY_VERIFY(!box.isEnabled());
    QTRY_COMPARE(box.styleSheet(), QStringLiteral("QSpinBox { color: red; }"));
    // In the GUI thread they take effect at once.
    GuiThread::setEnabled(&box, true);
    GuiThread::setStyleSheet(&box, QString());
    QVERIFY(box.isEnabled());
    QVERIFY(box.styleSheet().isEmpty());
    // Null controls are skipped.
    GuiThread::setEnabled(nullptr, true);
    // The cast picks the overload, as a bare nullptr would fit more than one kind of box.
    GuiThread::setValue(static_cast<QSpinBox*>(nullptr), 1, nullptr);
}

QTEST_MAIN(TestGuiThread)
#include "tst_guithread.moc"
