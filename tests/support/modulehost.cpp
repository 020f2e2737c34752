/*
 * Holds a module in a thread of its own and its forms in the test thread, and keeps the two from
 * blocking each other. Wherever the test thread waits for the module thread, it goes on processing
 * its own events, because module code may be waiting for the GUI thread. inModuleThread() is the
 * base: settle() sends empty functions through it, and setChannel() and the destructor rely on
 * settle().
 */
#include "modulehost.h"

#include "modules/guithread.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QMetaObject>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTest>

#include <atomic>
#include <memory>

ModuleHost::ModuleHost(const QMap<QString, QVariant>& values, int hosts)
    : settingsFile(folder.filePath(QStringLiteral("tervane.ini")), QSettings::IniFormat)
{
    settingsFile.beginGroup(QStringLiteral("VRD8"));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settingsFile.setValue(it.key(), it.value());
    // The group is closed again so that readSettings() gets the settings object at its root.
    settingsFile.endGroup();

    // The engine: the module moves into its thread as soon as it is made.
    vrd8 = new ModuleVrd8;
    thread.setObjectName(QStringLiteral("module"));
    vrd8->moveToThread(&thread);
    thread.start();

    // The main window, from the GUI thread: the settings first, then the forms.
    vrd8->readSettings(settingsFile);

    top = new QWidget;
    auto* layout = new QGridLayout(top);
    // The main window's and the options dialog's names of the host widgets.
    auto makeHost = [&](Host host, const char* name, int row, int column, int columnSpan) {
        // Each host is one bit: with Settings | Report (5), Controls (2) is not set and its
        // pointer stays null.
        if (!(hosts & host))
            return static_cast<QWidget*>(nullptr);
        auto* widget = new QWidget(top);
        widget->setObjectName(QLatin1String(name));
        layout->addWidget(widget, row, column, 1, columnSpan);
        return widget;
    };
    settingsWidget = makeHost(Settings, "widgetModuleSettings", 0, 0, 1);
    infoWidget = makeHost(Info, "widgetModuleInfo", 0, 1, 1);
    controlsWidget = makeHost(Controls, "widgetModuleControls", 1, 0, 2);
    reportWidget = makeHost(Report, "widgetModuleReport", 2, 0, 1);
    optionsWidget = makeHost(Options, "widgetModuleOptions", 2, 1, 1);
    vrd8->createGui(settingsWidget, controlsWidget, reportWidget, infoWidget, optionsWidget);
    top->resize(1400, 700);
}

ModuleHost::~ModuleHost()
{
    // Lets queued work finish before the module's state is asked; the teardown goes on even if
    // this times out.
    settle(10000);
    if (vrd8->isOpened()) {
        if (vrd8->isRunning())
            vrd8->stop();
        vrd8->close();
    }
    thread.quit();
    // The module thread may still wait for the GUI thread; serve it until it ends.
    QElapsedTimer timer;
    timer.start();
    while (!thread.wait(10)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Aborts instead of hanging the test run; going on is no choice, as a QThread must not be
        // destroyed while it runs.
        if (timer.elapsed() > 60000)
            qFatal("the module thread did not end");
    }
    // The module lives in the other thread, so it may be deleted from here only once that thread
    // has ended.
    delete vrd8;
    delete top;
}

void ModuleHost::show()
{
    top->show();
}

bool ModuleHost::showActive()
{
    top->show();
    top->activateWindow();
    return QTest::qWaitForWindowActive(top);
}

bool ModuleHost::inModuleThread(std::function<void()> f, int timeoutMs)
{
    // Shared, because after a timeout the queued function can still run and set the flag when this
    // call has returned. What f captures by reference must live that long too.
    auto done = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        vrd8,
        [f = std::move(f), done] {
            f();
            *done = true;
        },
        Qt::QueuedConnection);
    QElapsedTimer timer;
    timer.start();
    while (!*done) {
        // As the GUI thread's event loop would: its events, and the objects deleted later.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents() does not carry out deleteLater() requests, so they are delivered
        // explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::yieldCurrentThread();
    }
    return true;
}

bool ModuleHost::settle(int timeoutMs)
{
    // The time limit applies to each round, so settle(10000) can take nearly 30 s before it
    // returns.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        if (!inModuleThread([] {}, timeoutMs))
            return false;
    }
    QCoreApplication::processEvents();
    return true;
}

bool ModuleHost::setChannel(int n, bool enabled, const QString& type, int range, int voltage,
                            double frequency)
{
    auto* group = channel<QGroupBox>(QStringLiteral("groupBoxCh"), n);
    auto* typeBox = channel<QComboBox>(QStringLiteral("comboBoxVoltageTypeCh"), n);
    auto* rangeBox = channel<QComboBox>(QStringLiteral("comboBoxRangeCh"), n);
    auto* voltageBox = channel<QSpinBox>(QStringLiteral("spinBoxVoltageCh"), n);
    auto* frequencyBox = channel<QDoubleSpinBox>(QStringLiteral("doubleSpinBoxFrequencyCh"), n);
    if (!group || !typeBox || !rangeBox || !voltageBox || !frequencyBox)
        return false;
    {
        // The frequency box is not blocked, as its signal has to reach the module.
        const QSignalBlocker b1(group), b2(typeBox), b3(rangeBox), b4(voltageBox);
        group->setChecked(enabled);
        // An unknown type gives index -1, which clears the selection; the comparison at the end
        // then returns false.
        typeBox->setCurrentIndex(typeBox->findText(type));
        rangeBox->setCurrentIndex(range);
        // setValue() clamps to the box's range, so the range has to be widened first.
        voltageBox->setRange(-10000, 10000);
        voltageBox->setValue(voltage);
    }
    // The frequency as the user's edit: the module keeps it as the channel's request.
    const bool newFrequency =
        frequencyBox->value() != GuiThread::valueTaken(frequencyBox, frequency);
    // Setting the value the box already holds emits no signal, so only a new frequency is waited
    // for.
    frequencyBox->setValue(frequency);
    // A voltage of 20000 was clamped to 10000 above and so gives false here.
    return typeBox->currentText() == type && voltageBox->value() == voltage &&
           (!newFrequency || settle());
}

bool ModuleHost::setStartWanted(bool wanted)
{
    auto* button = find<QPushButton>(QStringLiteral("pushButtonStartStop"));
    if (button == nullptr)
        return false;
    // With the signals blocked no slot reacts to the change, so the text is set here by hand.
    const QSignalBlocker blocker(button);
    button->setChecked(wanted);
    button->setText(wanted ? QStringLiteral("Стоп") : QStringLiteral("Старт"));
    return true;
}

bool ModuleHost::setMode(const QString& text)
{
    auto* mode = find<QComboBox>(QStringLiteral("comboBoxMode"));
    // Tested before anything is set, so an unknown text leaves the current mode as it was.
    if (mode == nullptr || mode->findText(text) < 0)
        return false;
    const QSignalBlocker blocker(mode);
    mode->setCurrentIndex(mode->findText(text));
    return true;
}
