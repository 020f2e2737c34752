#ifndef TERVANE_MODULES_MODULEVRD8GUIHANDLER_H
#define TERVANE_MODULES_MODULEVRD8GUIHANDLER_H

#include "inputgate.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QEvent;
class QMessageBox;
class QWidget;

// The GUI-thread side of the VRD8 module: the event filter of its value boxes and channel groups
// (Tab keeps to a value pair, Enter applies the edits, Escape puts back what plays, the focused
// channel is shown in bold) and the wait box shown while generation restarts. Lives in the GUI
// thread and reaches ModuleVrd8, which lives in the module thread, only through its signals
// (queued).
class ModuleVrd8GuiHandler : public QObject
{
    Q_OBJECT

public:
    ModuleVrd8GuiHandler(QWidget* settingsHost, QWidget* controlsHost, QWidget* reportHost,
                         bool customEnabled);
    ~ModuleVrd8GuiHandler() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void restart();
    // Just before the restart an Enter asks for; valueOnShow: the box's value is in the panels
    // already (false for the settings form's boxes, whose values the module thread passes on).
    void enterPressed(bool valueOnShow);
    void channelFocused(int channel);
    // Escape in the value box of that object name, or a text refused there at Enter: the box
    // goes back to what plays. Through the module thread, behind the changes the typing queued.
    void putBack(const QString& boxName);

public slots:
    void channelFocusedSlot(int channel);
    void lockControls(bool yes);

private:
    // Tab moves the focus to target, Enter takes the typed text and asks for a restart (a
    // refused text asks to put back what plays instead), Escape asks to put back what plays; all
    // three are consumed. Other events and keys are left to the box.
    bool handleKey(QObject* watched, QEvent* event, QWidget* target);
    // Marks the checked channel group that holds watched as the focused channel.
    void markFocusedChannel(QObject* watched, QEvent* event);
    // The one place the wait box is shown.
    void showWaitBox();
    // After the wait box: the window that was active is active again, and the keyboard focus is
    // where it was before the box showed.
    void restoreFocus();
    // The box has the focus, shown or not: the window under it takes it back.
    void giveFocusBack();

    QWidget* controlsHost;
    QWidget* settingsHost;
    QWidget* reportHost; // kept for the module's report area; nothing is shown there yet
    // Owned. A child of the controls host so that it is modal to the main window; the pointer
    // clears itself should the host go first.
    QPointer<QMessageBox> waitBox;
    bool customEnabled;
    int currentChannel = 0; // channel last shown in bold, 0 for none
    // A restart locks the controls at once but shows the wait box only once it has lasted this
    // long: most restarts end sooner, and mapping and painting a window-modal box cost them
    // milliseconds. Until then the gate discards the input the box would block.
    static constexpr int waitBoxDelayMs = 150;
    QTimer waitBoxDelay;
    QPointer<InputGate> inputGate;     // a child of the wait box
    QPointer<QWidget> focusBeforeWait; // the focus widget when the wait box showed
    bool activeBeforeWait = false;     // its window was the active one then
};

#endif // TERVANE_MODULES_MODULEVRD8GUIHANDLER_H
