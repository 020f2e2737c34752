#ifndef TERVANE_MODULES_MODULEVRD8GUIHANDLER_H
#define TERVANE_MODULES_MODULEVRD8GUIHANDLER_H

#include <QObject>
#include <QPointer>

class QEvent;
class QMessageBox;
class QWidget;

// The GUI-thread side of the VRD8 module: the event filter of its value boxes and channel groups
// (Tab keeps to a value pair, Enter applies the edits, the focused channel is shown in bold) and
// the wait box shown while generation restarts. Lives in the GUI thread and reaches ModuleVrd8,
// which lives in the module thread, only through its two signals (queued).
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
    void channelFocused(int channel);

public slots:
    void channelFocusedSlot(int channel);
    void lockControls(bool yes);

private:
    // Tab moves the focus to target, Enter asks for a restart; both are consumed. Other events
    // and keys are left to the box.
    bool handleKey(QObject* watched, QEvent* event, QWidget* target);
    // Marks the checked channel group that holds watched as the focused channel.
    void markFocusedChannel(QObject* watched, QEvent* event);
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
    int currentChannel = 0;            // channel last shown in bold, 0 for none
    QPointer<QWidget> focusBeforeWait; // the focus widget when the wait box showed
    bool activeBeforeWait = false;     // its window was the active one then
};

#endif // TERVANE_MODULES_MODULEVRD8GUIHANDLER_H
