#include "modulevrd8.h"

#include "core/cratelist.h"
#include "core/libraryerror.h"
#include "core/modulesendervrd8.h"
#include "customcheckbox.h"
#include "modulevrd8guihandler.h"
#include "ui_vrd8controls.h"
#include "ui_vrd8info.h"
#include "ui_vrd8options.h"
#include "ui_vrd8settings.h"

#include <QGridLayout>
#include <QMovie>

#include <cstring>

ModuleVrd8::ModuleVrd8() : Module(nullptr), picture(QStringLiteral(":/icons/vrd8.png"))
{
    resetCustomSignals();
    sender = new ModuleSenderVrd8(&descriptor, &generationList, &generationMutex);
    // Value-initialised: a form that createGui never builds keeps null widget pointers.
    controlsForm = new Ui::Vrd8Controls();
    settingsForm = new Ui::Vrd8Settings();
    infoForm = new Ui::Vrd8Info();
    optionsForm = new Ui::Vrd8Options();
    // The module's named parameters. None of them is used by the VRD8 itself; the engine hands
    // its display period over by name and learns from the result that there is no such one.
    static const QList<Parameter> builtInParameters = {
        {QStringLiteral("Режим"),
         QString(),
         {QStringLiteral("Режим DC"), QStringLiteral("Режим AC"), QStringLiteral("Режим Частота")},
         QString()},
        {QStringLiteral("Канал"),
         QString(),
         {QStringLiteral("Канал 1"), QStringLiteral("Канал 2"), QStringLiteral("Канал 3"),
          QStringLiteral("Канал 4"), QStringLiteral("Канал 5"), QStringLiteral("Канал 6"),
          QStringLiteral("Канал 7"), QStringLiteral("Канал 8")},
         QString()},
        {QStringLiteral("Выход"),
         QString(),
         {QStringLiteral("Выход 1:1"), QStringLiteral("Выход 1:10")},
         QString()},
        {QStringLiteral("Частота"), QStringLiteral("Гц"), {}, QString()},
        {QStringLiteral("Допустимая γ"), QStringLiteral("%"), {}, QString()},
        {QStringLiteral("Значение"), QStringLiteral("мВ"), {}, QString()},
    };
    parameterTable = builtInParameters;
    connect(this, &ModuleVrd8::restart, this, &ModuleVrd8::restartManual);
    // Direct: emitted in the restart's own thread, around its stop and start.
    connect(
        this, &ModuleVrd8::lockControls, this,
        [this](bool yes) {
            if (!yes && restartStopped)
                reportEvent(QStringLiteral("stop")); // stopped, and nothing started again
            restartUnderWay = yes;
            restartStopped = false;
        },
        Qt::DirectConnection);
    // Queued: the sender reports from its own thread, the button is released from this one; a
    // loss that a restart overtook belongs to the output before it, not to the one now running.
    connect(
        sender, &ModuleSenderVrd8::sendingLost, this,
        [this] {
            if (sender->lostSinceStart())
                moduleLost();
        },
        Qt::QueuedConnection);
    connectionWatch.setParent(this); // moves into the module thread with the module
    connectionWatch.setInterval(500);
    connect(&connectionWatch, &QTimer::timeout, this, &ModuleVrd8::watchConnection);
    sender->moveToThread(&senderThread);
    senderThread.start(QThread::InheritPriority);
    VRD8_Init(&descriptor);
}

ModuleVrd8::~ModuleVrd8()
{
    senderThread.quit();
    senderThread.wait();
    delete controlsForm;
    if (checkBoxChannels != nullptr)
        QObject::disconnect(checkBoxChannels, &QObject::destroyed, nullptr, nullptr);
    delete checkBoxChannels;
    delete allChannelsLayout;
    delete waveMovie;
    delete settingsForm;
    delete infoForm;
    delete optionsForm;
    parameterTable.clear();
    delete guiHandler;
    delete sender;
}

void ModuleVrd8::resetCustomSignals()
{
    for (int channel = 1; channel <= static_cast<int>(customSignals.size()); ++channel) {
        CustomSignal& record = customSignals[channel - 1];
        record = CustomSignal();
        record.channel = channel;
        record.shape = Sine;
        record.amplitude = 0.0;
        record.frequency = 1.0;
        record.offset = 0.0;
    }
}

QString ModuleVrd8::name(bool withChannels)
{
    QString model = QStringLiteral("VRD8");
    if (!withChannels)
        return model;
    return QStringLiteral("%1-%2").arg(model).arg(int(descriptor.moduleChannelCount));
}

int ModuleVrd8::moduleId()
{
    return CrateList::vrd8TypeCode;
}

QPixmap ModuleVrd8::pixmap()
{
    return picture;
}

QString ModuleVrd8::serial()
{
    if (!isOpened())
        return QStringLiteral("?");
    return fieldText(descriptor.moduleSerial);
}

bool ModuleVrd8::isOpened()
{
    return VRD8_IsOpened(&descriptor) == 0;
}

bool ModuleVrd8::isRunning()
{
    return sender->isSending();
}

bool ModuleVrd8::setParameter(const QString& name, double value)
{
    Q_UNUSED(value)
    for (Parameter& parameter : parameterTable) {
        if (parameter.options.isEmpty()) {
            if (parameter.name == name)
                return true;
        } else if (parameter.options.contains(name)) {
            parameter.choice = name;
            return true;
        }
    }
    return false;
}
