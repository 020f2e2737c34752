#include "modulevrd8guihandler.h"

#include "controllookup.h"
#include "valueentry.h"
#include "vrd8texts.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSpinBox>
#include <QTimer>
#include <QWindow>

using namespace Vrd8Text;

namespace {

// True when object is ancestor itself or lies somewhere below it.
bool isWithin(const QObject* object, const QObject* ancestor)
{
    for (; object != nullptr; object = object->parent())
        if (object == ancestor)
            return true;
    return false;
}

// The box among boxes that serves channel, or null.
template <typename T>
T* boxOfChannel(const QList<T*>& boxes, const QString& prefix, int channel)
{
    for (T* box : boxes)
        if (ControlLookup::channelNumber(box, prefix) == channel)
            return box;
    // With a null partner, handleKey still consumes Tab but leaves the focus where it is.
    return nullptr;
}

} // namespace

ModuleVrd8GuiHandler::ModuleVrd8GuiHandler(QWidget* settingsHost, QWidget* controlsHost,
                                           QWidget* reportHost, bool customEnabled)
    : controlsHost(controlsHost), settingsHost(settingsHost), reportHost(reportHost),
      waitBox(new QMessageBox(controlsHost)), customEnabled(customEnabled), waitBoxDelay(this),
      inputGate(new InputGate(waitBox))
{
    waitBoxDelay.setSingleShot(true);
    waitBoxDelay.setInterval(waitBoxDelayMs);
    connect(&waitBoxDelay, &QTimer::timeout, this, &ModuleVrd8GuiHandler::showWaitBox);
    // Only the end of the restart closes the box: no buttons, no close or help button.
    waitBox->setWindowModality(Qt::WindowModal);
    waitBox->setWindowFlags(waitBox->windowFlags() & ~Qt::WindowContextHelpButtonHint &
                            ~Qt::WindowCloseButtonHint);
    // The box never takes the keyboard: a window manager that gave it the focus for its tenth of
    // a second would hand it back to no one, and the user's next keys would go nowhere.
    waitBox->setAttribute(Qt::WA_ShowWithoutActivating);
    // Some window managers focus the box all the same, even after it has gone when the restart
    // was quick: the keyboard would then stay with a hidden window. Whenever the box gets the
    // focus, it goes back to the window the box is modal to.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        if (focused != nullptr && !waitBox.isNull() && focused == waitBox->windowHandle())
            QTimer::singleShot(0, this, &ModuleVrd8GuiHandler::giveFocusBack);
    });
    waitBox->setStandardButtons(QMessageBox::NoButton);
    waitBox->setIcon(QMessageBox::Warning);
    waitBox->setText(QStringLiteral("Выполняется настройка\nПожалуйста, подождите"));
}

ModuleVrd8GuiHandler::~ModuleVrd8GuiHandler()
{
    // The pointer is null if the controls host has already destroyed the box, and deleting null
    // does nothing.
    delete waitBox;
}

// Only records the number and restyles nothing. Without it, the next markFocusedChannel would
// reset the title of an outdated channel and leave the current one bold.
void ModuleVrd8GuiHandler::channelFocusedSlot(int channel)
{
    currentChannel = channel;
}

void ModuleVrd8GuiHandler::lockControls(bool yes)
{
    if (waitBox.isNull())
        return;
    if (yes) {
        if (!waitBox->isVisible() && focusBeforeWait.isNull()) {
            focusBeforeWait = QApplication::focusWidget();
            activeBeforeWait = focusBeforeWait != nullptr && focusBeforeWait->isActiveWindow();
        }
        inputGate->close(controlsHost);
        waitBoxDelay.start();
    } else {
        waitBoxDelay.stop();
        inputGate->open();
        waitBox->hide();
        // The window manager may have focused the box while it showed: hidden, it would keep the
        // keyboard, with no focus change left to tell.
        giveFocusBack();
        restoreFocus();
    }
}

void ModuleVrd8GuiHandler::showWaitBox()
{
    if (!waitBox.isNull())
        waitBox->show();
}

void ModuleVrd8GuiHandler::giveFocusBack()
{
    // While the box shows, the window below is blocked: a window manager asked to activate it
    // focuses its modal box instead. The hide that ends the restart comes back here.
    if (waitBox.isNull() || waitBox->isVisible() || waitBox->windowHandle() == nullptr ||
        QGuiApplication::focusWindow() != waitBox->windowHandle())
        return;
    // A hidden box that has the focus keeps it: the window system has already given the
    // focus back to the window below, and activating that window again changes nothing. Letting
    // go of the box's native window hands the keyboard back; the next show makes a new one.
    waitBox->windowHandle()->destroy();
    if (QWidget* window = waitBox->parentWidget() ? waitBox->parentWidget()->window() : nullptr)
        window->activateWindow();
}

void ModuleVrd8GuiHandler::restoreFocus()
{
    QWidget* widget = focusBeforeWait;
    focusBeforeWait = nullptr;
    if (widget == nullptr || !widget->isVisible())
        return;
    // Only a window that was active before the box: the user may have gone to another program.
    QWidget* window = widget->window();
    if (activeBeforeWait && !window->isActiveWindow())
        window->activateWindow();
    if (widget->isEnabled() && QApplication::focusWidget() != widget)
        widget->setFocus(Qt::OtherFocusReason);
}

bool ModuleVrd8GuiHandler::handleKey(QObject* watched, QEvent* event, QWidget* target)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Tab:
        if (target != nullptr)
            target->setFocus(Qt::OtherFocusReason);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The text on show becomes the value first, so that the restart takes what is shown;
        // a refused text restarts nothing, and the box goes back to what plays (the keys on the
        // way may have been taken), the refused text still on show.
        if (auto* entry = dynamic_cast<ValueEntry*>(watched); entry && !entry->takeTypedText()) {
            emit putBack(watched->objectName());
            return true;
        }
        // A channel box holds what plays; the settings form's boxes (the summary, the custom
        // signal) reach the channels and their records through the module thread.
        emit enterPressed(isWithin(watched, controlsHost));
        emit restart();
        return true;
    case Qt::Key_Escape:
        if (auto* entry = dynamic_cast<ValueEntry*>(watched))
            entry->dropRefusal();
        emit putBack(watched->objectName());
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}

void ModuleVrd8GuiHandler::markFocusedChannel(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::ShowToParent)
        return;
    const QList<QGroupBox*> groups =
        ControlLookup::channels<QGroupBox>(controlsHost, ControlLookup::groupPrefix);
    for (QGroupBox* group : groups) {
        if (!isWithin(watched, group))
            continue;
        // An unchecked group takes no mark: the bold title and currentChannel stay with the
        // previous channel, and no signal is sent.
        if (!group->isChecked())
            return;
        if (group->styleSheet() != boldTitle)
            group->setStyleSheet(boldTitle);
        const int channel = ControlLookup::channelNumber(group, ControlLookup::groupPrefix);
        // The old group must be found before currentChannel is overwritten. Moving from channel 2
        // to 5 makes 5 bold, sets 2 back to normal, then stores 5.
        if (channel != currentChannel) {
            if (QGroupBox* previous =
                    boxOfChannel(groups, ControlLookup::groupPrefix, currentChannel))
                previous->setStyleSheet(normalTitle);
        }
        currentChannel = channel;
        // Sent even when the channel is unchanged. As the signal is queued, the module's slot
        // looks at groupBoxCustom only after its enabled state has been set below.
        emit channelFocused(channel);
        auto* type =
            ControlLookup::channel<QComboBox>(controlsHost, ControlLookup::typePrefix, channel);
        auto* custom = ControlLookup::named<QGroupBox>(settingsHost, "groupBoxCustom");
        if (type != nullptr && custom != nullptr) {
            const int customIndex = type->findText(customText);
            // findText gives -1 when the box has no custom item. Without the first test, a box
            // with no selection, also at index -1, would count as custom.
            custom->setEnabled(customIndex >= 0 && type->currentIndex() == customIndex);
        }
        return;
    }
}

bool ModuleVrd8GuiHandler::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses, focus and showing concern the filter; everything else (paint, hover …)
    // goes straight on without the look-ups below.
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::FocusIn && type != QEvent::ShowToParent)
        return QObject::eventFilter(watched, event);

    auto* voltage = ControlLookup::named<QSpinBox>(settingsHost, "spinBoxVoltage");
    auto* frequency = ControlLookup::named<QDoubleSpinBox>(settingsHost, "doubleSpinBoxFrequency");
    if (voltage != nullptr && watched == voltage)
        return handleKey(watched, event, frequency);
    if (frequency != nullptr && watched == frequency)
        return handleKey(watched, event, voltage);

    if (customEnabled) {
        auto* amplitude = ControlLookup::named<QSpinBox>(settingsHost, "spinBoxCustomAmplitude");
        auto* customFrequency =
            ControlLookup::named<QDoubleSpinBox>(settingsHost, "doubleSpinBoxCustomFrequency");
        auto* offset = ControlLookup::named<QSpinBox>(settingsHost, "spinBoxCustomOffset");
        auto* phase =
            ControlLookup::named<QDoubleSpinBox>(settingsHost, "doubleSpinBoxCustomPhase");
        if (amplitude != nullptr && watched == amplitude)
            return handleKey(watched, event, customFrequency);
        if (customFrequency != nullptr && watched == customFrequency)
            return handleKey(watched, event, offset);
        if (offset != nullptr && watched == offset)
            return handleKey(watched, event, phase);
        if (phase != nullptr && watched == phase)
            return handleKey(watched, event, amplitude);
        markFocusedChannel(watched, event);
    }

    const QList<QSpinBox*> voltages =
        ControlLookup::channels<QSpinBox>(controlsHost, ControlLookup::voltagePrefix);
    const QList<QDoubleSpinBox*> frequencies =
        ControlLookup::channels<QDoubleSpinBox>(controlsHost, ControlLookup::frequencyPrefix);
    for (QSpinBox* box : voltages) {
        if (watched == box) {
            const int channel = ControlLookup::channelNumber(box, ControlLookup::voltagePrefix);
            return handleKey(watched, event,
                             boxOfChannel(frequencies, ControlLookup::frequencyPrefix, channel));
        }
    }
    for (QDoubleSpinBox* box : frequencies) {
        if (watched == box) {
            const int channel = ControlLookup::channelNumber(box, ControlLookup::frequencyPrefix);
            return handleKey(watched, event,
                             boxOfChannel(voltages, ControlLookup::voltagePrefix, channel));
        }
    }
    return QObject::eventFilter(watched, event);
}
