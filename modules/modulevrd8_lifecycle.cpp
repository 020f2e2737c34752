// Opening, starting, stopping, restarting and closing the module. These operations run in the
// caller's thread: the GUI thread (selecting a module), the engine thread (refresh, engine stop)
// or the module thread (restartManual). Widget states are read in the GUI thread; the changes
// made here (information texts, the start button, the animation) are queued to it.
#include "modulevrd8.h"

#include "controllookup.h"
#include "crateserviceaddress.h"
#include "guithread.h"
#include "libraryerror.h"
#include "modulesendervrd8.h"
#include "vrd8texts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QMetaObject>
#include <QMovie>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QtDebug>

#include <cstring>

namespace {

const QString stoppedStateText = QStringLiteral("Остановлено");
const QString noChannelsStateText = QStringLiteral("Остановлено: ни один канал не включён");

// Hands a text to a line edit of the information form through the GUI thread's queue.
void showInfo(QWidget* infoHost, const char* objectName, const QString& text)
{
    if (infoHost == nullptr)
        return;
    QPointer<QWidget> host(infoHost);
    const QString name = QString::fromLatin1(objectName);
    // The look-up itself runs in the GUI thread too, so that the caller never waits for it.
    QMetaObject::invokeMethod(
        infoHost,
        [host, name, text] {
            if (host.isNull())
                return;
            if (auto* edit = ControlLookup::named<QLineEdit>(host, name))
                edit->setText(text);
        },
        Qt::QueuedConnection);
}

} // namespace

// Takes lifecycleMutex for one operation. The GUI thread keeps serving its queue (all but user
// input) while it waits: the holder may be a restart in the module thread that is itself waiting
// for a widget read in the GUI thread.
class ModuleVrd8::LifecycleLock
{
public:
    explicit LifecycleLock(QRecursiveMutex& mutex) : mutex(mutex)
    {
        if (GuiThread::isCurrent()) {
            while (!mutex.tryLock(1))
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        } else {
            mutex.lock();
        }
    }
    ~LifecycleLock() { mutex.unlock(); }
    LifecycleLock(const LifecycleLock&) = delete;
    LifecycleLock& operator=(const LifecycleLock&) = delete;

private:
    QRecursiveMutex& mutex;
};

bool ModuleVrd8::open(const QString& crateSerial, int slot)
{
    const LifecycleLock lock(lifecycleMutex);
    const QByteArray serialBytes = crateSerial.toUtf8();
    // A module the engine only looks at (a refresh opens each slot in turn for its name) is
    // not for generating until its owner starts it.
    holder = Holder::Looking;
    const int rc = VRD8_Open(&descriptor, CrateServiceAddress::address, CrateServiceAddress::port,
                             serialBytes.constData(), slot);
    if (rc != 0) {
        reportCritical(
            QStringLiteral("Не удалось установить связь с модулем. %1").arg(libraryError(rc)));
        return false;
    }
    showInfo(infoHost, "lineEditModuleSerial", fieldText(descriptor.moduleSerial));
    showInfo(infoHost, "lineEditModuleFirmware",
             QStringLiteral("%1.%2").arg(fieldText(descriptor.versionText1),
                                         fieldText(descriptor.versionText2)));
    return true;
}

bool ModuleVrd8::cyclicModeSelected()
{
    if (settingsHost == nullptr)
        return false;
    return GuiThread::call([this] {
        auto* mode = ControlLookup::named<QComboBox>(settingsHost, QStringLiteral("comboBoxMode"));
        return currentItemIs(mode, Vrd8Text::cyclicModeText);
    });
}

bool ModuleVrd8::startWanted()
{
    // The look-up and the read in one pass of the GUI thread: each pass is a wait of the
    // module thread within a restart.
    if (settingsHost == nullptr)
        return false;
    return GuiThread::call([this] {
        auto* button =
            ControlLookup::named<QPushButton>(settingsHost, QStringLiteral("pushButtonStartStop"));
        return button != nullptr && button->isChecked();
    });
}

void ModuleVrd8::releaseStartButton()
{
    if (auto* button =
            ControlLookup::named<QPushButton>(settingsHost, QStringLiteral("pushButtonStartStop")))
        QMetaObject::invokeMethod(button, "setChecked", Qt::QueuedConnection, Q_ARG(bool, false));
}

void ModuleVrd8::clearInfo()
{
    showInfo(infoHost, "lineEditModuleSerial", QString());
    showInfo(infoHost, "lineEditModuleFirmware", QString());
}

bool ModuleVrd8::start(ModuleUsage usage)
{
    if (usage != Manual)
        return false;
    const LifecycleLock lock(lifecycleMutex);
    // A restart that comes between the engine's close and its open of another module leaves
    // the start to the engine, and the button as it is.
    if (holder == Holder::Closed)
        return true;
    if (holder == Holder::Looking) {
        holder = Holder::Owner;
        // Before the button is read: a panel of an output the module lacks never generates.
        showModuleOutputs(descriptor.moduleChannelCount);
    }
    // The button and the mode in one pass of the GUI thread.
    bool cyclic = false;
    if (!GuiThread::call([this, &cyclic] {
            cyclic = cyclicModeSelected();
            return startWanted();
        }))
        return true;
    // Setting up again under a running output would rebuild the tables the sender reads.
    if (isRunning())
        return true;
    // A module that is gone (or was never opened) fails here with the set-up's own report: the
    // button never shows "Стоп" over an output that does not run.
    if (!setupGeneration(cyclic)) {
        releaseStartButton();
        // Unticking the last channel while generating ends up here: say why it stopped.
        emit postState(generationList.isEmpty() ? noChannelsStateText : stoppedStateText);
        return true;
    }
    // The sender reports why it could not start; the button stays pressed.
    if (!sender->startSending()) {
        emit postState(stoppedStateText);
        return true;
    }
    emit postState(generationState(cyclic));
    lossReported = false;
    if (waveMovie != nullptr)
        QMetaObject::invokeMethod(waveMovie, "setPaused", Qt::QueuedConnection, Q_ARG(bool, false));
    return true;
}

bool ModuleVrd8::stop()
{
    const LifecycleLock lock(lifecycleMutex);
    // The button stays as it is, so that a later start resumes the output the user wants.
    if (waveMovie != nullptr)
        QMetaObject::invokeMethod(waveMovie, "setPaused", Qt::QueuedConnection, Q_ARG(bool, true));
    const bool stopped = sender->stopSending();
    emit postState(stoppedStateText);
    return stopped;
}

bool ModuleVrd8::close()
{
    const LifecycleLock lock(lifecycleMutex);
    holder = Holder::Closed;
    // Zeroing reconfigures the module and rebuilds the generation list: never under a running
    // output. A sender still running for a module that is gone is stopped all the same, and
    // the button released as for any lost module: nothing is generating any more.
    const bool lost = isRunning() && !isOpened();
    if (isRunning())
        stop();
    if (lost)
        moduleLost();
    clearInfo();
    if (!isOpened()) {
        // A connection the service dropped still holds its socket until it is closed.
        VRD8_Close(&descriptor);
        return false;
    }
    bool closed = true;
    if (!zeroOutputs()) {
        reportCritical(QStringLiteral("Не удалось выставить нули на всех выходах модуля"));
        closed = false;
    }
    // Closed in any case, so that a faulty module never keeps the descriptor from the next one.
    const int rc = VRD8_Close(&descriptor);
    if (rc != 0) {
        reportCritical(
            QStringLiteral("Не удалось завершить работу с модулем. %1").arg(libraryError(rc)));
        closed = false;
    }
    if (isOpened())
        VRD8_Init(&descriptor); // the library kept it open: start from a fresh descriptor
    return closed;
}

void ModuleVrd8::restartManual()
{
    QMutexLocker restarting(&restartMutex);
    const LifecycleLock lock(lifecycleMutex);
    // A change queued while a refresh ran may land while the refresh has another slot open, or
    // after a close: that module is not the one the user set up, and must not start generating.
    if (holder == Holder::Looking || holder == Holder::Closed || !startWanted())
        return;
    emit lockControls(true);
    if (isRunning())
        stop();
    start(Manual);
    emit lockControls(false);
}

void ModuleVrd8::moduleLost()
{
    releaseStartButton();
    emit postState(stoppedStateText);
}

QString ModuleVrd8::generationState(bool cyclic)
{
    // The user's channels: the records on outputs whose panels are ticked (the others only fill
    // up the module's channel table with 0 V).
    const int channels = GuiThread::call([this] {
        int ticked = 0;
        for (const CustomSignal& record : qAsConst(generationList)) {
            auto* group = ControlLookup::channel<QGroupBox>(
                controlsHost, ControlLookup::groupPrefix, record.channel);
            if (group != nullptr && group->isChecked())
                ++ticked;
        }
        return ticked;
    });
    // The module's output rate per channel, in kHz with at most three decimals.
    QString rate = QLocale(QLocale::Russian).toString(descriptor.dacFrequency / 1000.0, 'f', 3);
    while (rate.contains(QLatin1Char(',')) && (rate.endsWith(QLatin1Char('0'))))
        rate.chop(1);
    if (rate.endsWith(QLatin1Char(',')))
        rate.chop(1);
    return QStringLiteral("Генерация: %1, %2, %3 кГц")
        .arg(cyclic ? QStringLiteral("циклический") : QStringLiteral("потоковый"),
             Vrd8Text::countedNoun(channels, "канал", "канала", "каналов"), rate);
}

void ModuleVrd8::watchConnection()
{
    // A lifecycle operation under way has the module in hand: look again on the next tick.
    if (!lifecycleMutex.tryLock())
        return;
    const bool lost = isRunning() && !sender->isStopping() && descriptor.ringMode != 0 &&
                      !lossReported && !isOpened();
    if (lost)
        lossReported = true;
    lifecycleMutex.unlock();
    if (!lost)
        return;
    reportCritical(QStringLiteral("Потеряна связь с модулем"));
    moduleLost();
}
