#include "modulehost.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QUuid>

ModuleHost::ModuleHost(const QMap<QString, QVariant>& values)
{
    // The settings file lives beside the test's working directory, one per host.
    iniPath = QDir::current().absoluteFilePath(
        QStringLiteral("modulehost-%1.ini").arg(QUuid::createUuid().toString(QUuid::Id128)));
    {
        QSettings file(iniPath, QSettings::IniFormat);
        file.beginGroup(QStringLiteral("VRD8"));
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            file.setValue(it.key(), it.value());
        file.endGroup();
        file.sync();
    }

    vrd8 = new ModuleVrd8;
    thread.setObjectName(QStringLiteral("module"));
    vrd8->moveToThread(&thread);
    thread.start();

    QSettings file(iniPath, QSettings::IniFormat);
    vrd8->readSettings(file);

    top = new QWidget;
    auto* layout = new QGridLayout(top);
    settings = new QWidget(top);
    controls = new QWidget(top);
    report = new QWidget(top);
    info = new QWidget(top);
    options = new QWidget(top);
    settings->setObjectName(QStringLiteral("widgetModuleSettings"));
    controls->setObjectName(QStringLiteral("widgetModuleControls"));
    report->setObjectName(QStringLiteral("widgetModuleReport"));
    info->setObjectName(QStringLiteral("widgetModuleInfo"));
    options->setObjectName(QStringLiteral("moduleOptionsWidget"));
    layout->addWidget(settings, 0, 0);
    layout->addWidget(info, 0, 1);
    layout->addWidget(controls, 1, 0, 1, 2);
    layout->addWidget(report, 2, 0);
    layout->addWidget(options, 2, 1);
    vrd8->createGui(settings, controls, report, info, options);
    top->resize(1400, 700);
    top->show();
}

ModuleHost::~ModuleHost()
{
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
        if (timer.elapsed() > 60000)
            qFatal("the module thread did not end");
    }
    delete vrd8;
    delete top;
    QFile::remove(iniPath);
}

bool ModuleHost::inModuleThread(std::function<void()> f, int timeoutMs)
{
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
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::yieldCurrentThread();
    }
    return true;
}

bool ModuleHost::settle(int timeoutMs)
{
    // Several rounds: widget signals queued to the module may make it post to the widgets, whose
    // signals reach the module again.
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
    const QSignalBlocker b1(group), b2(typeBox), b3(rangeBox), b4(voltageBox), b5(frequencyBox);
    group->setChecked(enabled);
    typeBox->setCurrentIndex(typeBox->findText(type));
    rangeBox->setCurrentIndex(range);
    voltageBox->setRange(-10000, 10000);
    voltageBox->setValue(voltage);
    frequencyBox->setValue(frequency);
    return typeBox->currentText() == type && voltageBox->value() == voltage;
}

bool ModuleHost::setStartWanted(bool wanted)
{
    auto* button = find<QPushButton>(QStringLiteral("pushButtonStartStop"));
    if (button == nullptr)
        return false;
    const QSignalBlocker blocker(button);
    button->setChecked(wanted);
    button->setText(wanted ? QStringLiteral("Стоп") : QStringLiteral("Старт"));
    return true;
}

bool ModuleHost::setMode(const QString& text)
{
    auto* mode = find<QComboBox>(QStringLiteral("comboBoxMode"));
    if (mode == nullptr || mode->findText(text) < 0)
        return false;
    const QSignalBlocker blocker(mode);
    mode->setCurrentIndex(mode->findText(text));
    return true;
}
