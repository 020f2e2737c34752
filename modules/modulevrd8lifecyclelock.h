#ifndef TERVANE_MODULES_MODULEVRD8LIFECYCLELOCK_H
#define TERVANE_MODULES_MODULEVRD8LIFECYCLELOCK_H

#include "guithread.h"
#include "modulevrd8.h"

#include <QCoreApplication>
#include <QRecursiveMutex>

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

#endif // TERVANE_MODULES_MODULEVRD8LIFECYCLELOCK_H
