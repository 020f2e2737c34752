// Opening, starting, stopping, restarting and closing the module. These operations run in the
// caller's thread: the GUI thread (selecting a module), the engine thread (refresh, engine stop)
// or the module thread (restartManual). Widget states are read in the GUI thread; the changes
// made here (information texts, the start button, the animation) are queued to it.
#include "modulevrd8.h"

#include "controllookup.h"
#include "core/libraryerror.h"
#include "core/modulesendervrd8.h"
#include "core/vrd8sequence.h"
#include "guithread.h"
#include "modulevrd8guihandler.h"
#include "modulevrd8lifecyclelock.h"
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

bool ModuleVrd8::open(const QString& crateSerial, int slot)
{
    const LifecycleLock lock(lifecycleMutex);
    // A module the engine only looks at (a refresh opens each slot in turn for its name) is
    // not for generating until its owner starts it.
    holder = Holder::Looking;
    lossReported = false;
    refusedBusy = false;
    if (isOpened() && !letGoOfKeptModule(crateSerial, slot))
        return false;
    if (isOpened()) {
        // Still held since a failed close, and the very module asked for: it is this
        // program's own, open already.
        showModuleInfo();
        return true;
    }
    const int rc = Vrd8Sequence::open(descriptor, crateSerial, slot);
    refusedBusy = rc == VRD8_E_BUSY;
    if (rc != 0)
        return false;
    openedCrate = crateSerial;
    openedSlot = slot;
    showModuleInfo();
    return true;
}

bool ModuleVrd8::letGoOfKeptModule(const QString& crateSerial, int slot)
{
    // Closing again may work now (the failure was passing); if it does not, the module kept is
    // still usable when it is the one asked for, and otherwise the report says why this
    // program cannot open another: its own module is not closed.
    const int rc = VRD8_Close(&descriptor);
    if (rc == 0 || !isOpened() || (crateSerial == openedCrate && slot == openedSlot))
        return true;
    reportCritical(
        QStringLiteral("Не удалось завершить работу с модулем. %1").arg(libraryError(rc)));
    return false;
}

void ModuleVrd8::showModuleInfo()
{
    showInfo(infoHost, "lineEditModuleSerial", fieldText(descriptor.moduleSerial));
    showInfo(infoHost, "lineEditModuleFirmware",
             QStringLiteral("%1.%2").arg(fieldText(descriptor.versionText1),
                                         fieldText(descriptor.versionText2)));
}

bool ModuleVrd8::heldElsewhere()
{
    return refusedBusy.load();
}

bool ModuleVrd8::withdrawStart()
{
    auto* button =
        ControlLookup::named<QPushButton>(settingsHost, QStringLiteral("pushButtonStartStop"));
    if (button == nullptr || !button->isChecked())
        return false;
    button->setChecked(false);
    return true;
}

bool ModuleVrd8::cyclicModeSelected()
{
    if (settingsHost == nullptr)
        return false;
    return GuiThread::call([this] {
        auto* mode = controlCache.named<QComboBox>(settingsHost, QStringLiteral("comboBoxMode"));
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
            controlCache.named<QPushButton>(settingsHost, QStringLiteral("pushButtonStartStop"));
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

ModuleVrd8::StartLook ModuleVrd8::lookBeforeStart()
{
    return GuiThread::call([this] {
        StartLook look;
        look.cyclic = cyclicModeSelected();
        look.wanted = startWanted();
        if (look.wanted)
            look.panel = readPanel();
        return look;
    });
}

void ModuleVrd8::takeLookAtEnter(bool valueOnShow)
{
    std::optional<StartLook> look;
    if (valueOnShow)
        look = lookBeforeStart();
    // The restart's pattern begins here, while the module thread wakes for the restart.
    if (look && look->wanted && look->cyclic)
        computePatternAhead(look->panel);
    QMutexLocker looking(&lookMutex);
    looksAtEnter.append(std::move(look));
}

bool ModuleVrd8::start(ModuleUsage usage)
{
    if (usage != Manual)
        return false;
    const LifecycleLock lock(lifecycleMutex);
    return startFrom(nullptr);
}

bool ModuleVrd8::startFrom(const StartLook* taken)
{
    // A restart that comes between the engine's close and its open of another module leaves
    // the start to the engine, and the button as it is.
    if (holder == Holder::Closed)
        return true;
    if (holder == Holder::Looking) {
        holder = Holder::Owner;
        // Before the button is read: a panel of an output the module lacks never generates.
        showModuleOutputs(descriptor.moduleChannelCount);
    }
    const StartLook look = taken != nullptr ? *taken : lookBeforeStart();
    if (!look.wanted) {
        markEditsApplied(); // what the boxes show is what the next start takes
        return true;
    }
    // Setting up again under a running output would rebuild the tables the sender reads.
    if (isRunning())
        return true;
    // A module that is gone (or was never opened) fails here with the set-up's own report: the
    // button never shows "Стоп" over an output that does not run.
    // The set-up takes every value on show: they are marked applied while it runs, before any
    // start.
    GuiThread::Pass marking = beginMarkingEditsApplied();
    Played played;
    const bool setUp = setupGeneration(look.cyclic, &look.panel, &played);
    marking.wait();
    if (!setUp) {
        reportEvent(QStringLiteral("failure"), QStringLiteral("set-up refused"));
        releaseStartButton();
        noticeLoss();
        // Unticking the last channel while generating ends up here: say why it stopped.
        emit postState(generationList.isEmpty() ? noChannelsStateText : stoppedStateText);
        return true;
    }
    // The sender reports why it could not start; the button stays pressed. What the set-up laid
    // out shows either way, once the start has been asked for: that pass of the GUI thread is no
    // part of the start the user waits for.
    const bool started = sender->startSending();
    showWhatPlays(played.plan, played.panel);
    if (!started) {
        reportEvent(QStringLiteral("failure"), QStringLiteral("start refused"));
        emit postState(stoppedStateText);
        return true;
    }
    reportEvent(restartStopped ? QStringLiteral("restart") : QStringLiteral("start"));
    restartStopped = false;
    emit postState(generationState(look.cyclic));
    lossReported = false;
    if (waveMovie != nullptr)
        QMetaObject::invokeMethod(waveMovie, "setPaused", Qt::QueuedConnection, Q_ARG(bool, false));
    return true;
}

bool ModuleVrd8::stop()
{
    return stopThen(nullptr);
}

bool ModuleVrd8::stopThen(const std::function<void()>& meanwhile)
{
    const LifecycleLock lock(lifecycleMutex);
    // The button stays as it is, so that a later start resumes the output the user wants.
    if (waveMovie != nullptr)
        QMetaObject::invokeMethod(waveMovie, "setPaused", Qt::QueuedConnection, Q_ARG(bool, true));
    const bool wasRunning = isRunning();
    const bool stopped = sender->stopSending(meanwhile);
    if (wasRunning && restartUnderWay)
        restartStopped = true; // the restart's start writes the line
    else if (wasRunning)
        reportEvent(QStringLiteral("stop"));
    noticeLoss();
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
    return Vrd8Sequence::zeroAndClose(descriptor, *sender, generationList);
}

void ModuleVrd8::restartManual()
{
    QMutexLocker restarting(&restartMutex);
    const LifecycleLock lock(lifecycleMutex);
    // The button, the mode and the panels in one pass of the GUI thread, before it paints
    // anything of the restart: each later pass would wait behind that painting. A restart the
    // Enter key asked for takes the look made at the key (the restarts the handler asks for
    // run in the order of its keys, each taking its own, whatever it does with it; any other
    // restart reads the controls itself).
    std::optional<StartLook> taken;
    if (QObject::sender() == guiHandler) {
        QMutexLocker looking(&lookMutex);
        if (!looksAtEnter.isEmpty())
            taken = looksAtEnter.takeFirst();
    }
    // A change queued while a refresh ran may land while the refresh has another slot open, or
    // after a close: that module is not the one the user set up, and must not start generating.
    if (holder == Holder::Looking || holder == Holder::Closed) {
        sender->dropAhead();
        markEditsApplied();
        return;
    }
    const StartLook look = taken ? *taken : lookBeforeStart();
    if (!look.wanted) {
        // Enter with generation off: the values on show are the ones the next start takes.
        sender->dropAhead();
        markEditsApplied();
        return;
    }
    emit lockControls(true);
    // The pattern needs no module: it is computed while the module is stopped and set up, from
    // the moment the stop has been asked for.
    bool aheadAsked = false;
    const auto computeAhead = [&] {
        if (look.cyclic)
            computePatternAhead(look.panel);
        aheadAsked = true;
    };
    // A stop that lost the module (a service that did not answer in time drops the connection)
    // has said so; a set-up on it would only report that it is not open.
    const bool lost = isRunning() && !stopThen(computeAhead) && !isOpened();
    if (!aheadAsked)
        computeAhead();
    if (!lost)
        startFrom(&look);
    sender->dropAhead(); // a set-up that ended early took nothing of it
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
    emit connectionLost();
}

void ModuleVrd8::noticeLoss()
{
    // A close or a refresh lets go of the module on purpose: that is no loss.
    if (holder != Holder::Owner || lossReported || isOpened())
        return;
    lossReported = true;
    reportCritical(QStringLiteral("Потеряна связь с модулем"));
    moduleLost();
    emit connectionLost();
}
