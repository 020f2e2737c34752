/*
 * Swallows user input to one top-level window through an application event filter, which close()
 * installs and open() or destruction removes.
 */
#include "inputgate.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

} // namespace

InputGate::InputGate(QObject* parent) : QObject(parent) {}

InputGate::~InputGate()
{
    open();
}

void InputGate::close(QWidget* closing)
{
    if (closing == nullptr)
        return;
    // Set before the early return, so that closing again while closed moves the gate to the new
    // window without a second signal.
    window = closing->window();
    if (filtering || qApp == nullptr)
        return;
    qApp->installEventFilter(this);
    filtering = true;
    emit closedChanged(true);
}

void InputGate::open()
{
    window = nullptr;
    if (!filtering)
        return;
    if (qApp != nullptr)
        qApp->removeEventFilter(this);
    filtering = false;
    emit closedChanged(false);
}

bool InputGate::eventFilter(QObject* watched, QEvent* event)
{
    // Other top-level windows, dialogs included, have a different window() and keep their input;
    // returning true ends the event's delivery.
    if (!window.isNull() && isUserInput(event->type()) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window)
        return true;
    return QObject::eventFilter(watched, event);
}
