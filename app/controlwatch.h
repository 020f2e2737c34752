#ifndef TERVANE_APP_CONTROLWATCH_H
#define TERVANE_APP_CONTROLWATCH_H

#include <functional>

class QObject;
class QWidget;

// Calls changed (in context's thread) whenever any value box, combo box, channel group or
// check box below host changes: what the window needs to know that the set-up on show moved,
// without asking the module.
class ControlWatch
{
public:
    static void watch(QWidget* host, QObject* context, const std::function<void()>& changed);
};

#endif // TERVANE_APP_CONTROLWATCH_H
