#ifndef TERVANE_MODULES_INPUTGATE_H
#define TERVANE_MODULES_INPUTGATE_H

#include <QObject>
#include <QPointer>

class QEvent;
class QWidget;

// Discards the user's input (keys, mouse buttons, wheel, touch) to one window while closed, as a
// window-modal box over it would: a restart locks the controls before its wait box shows. Lives
// in the GUI thread; closed, it filters the application's events. A child of the wait box it
// stands in for.
class InputGate : public QObject
{
    Q_OBJECT

public:
    explicit InputGate(QObject* parent = nullptr);
    ~InputGate() override;

    // Input to window and everything in it is discarded until open().
    void close(QWidget* window);
    void open();
    bool isClosed() const { return filtering; }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void closedChanged(bool closed);

private:
    QPointer<QWidget> window;
    bool filtering = false; // installed on the application
};

#endif // TERVANE_MODULES_INPUTGATE_H
