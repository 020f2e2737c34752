/*
 * Points Qt's process-wide message handler at the current collector, which stores each message
 * under its own mutex before the previous handler gets it.
 */
#include "capturedmessages.h"

#include <QMutexLocker>

namespace {

// The collector in use; the lock keeps a message of another thread from reaching a collector that
// is going away.
QMutex currentLock;
CapturedMessages* current = nullptr;

} // namespace

CapturedMessages::CapturedMessages()
{
    // Held until previous is stored, so a message arriving right after the installation waits and
    // is still passed on.
    QMutexLocker lock(&currentLock);
    current = this;
    previous = qInstallMessageHandler(&CapturedMessages::handler);
}

CapturedMessages::~CapturedMessages()
{
    QMutexLocker lock(&currentLock);
    qInstallMessageHandler(previous);
    current = nullptr;
}

void CapturedMessages::handler(QtMsgType type, const QMessageLogContext& context,
                               const QString& text)
{
    QMutexLocker lock(&currentLock);
    // A call that began before the destructor took the lock can get here after it; its message is
    // dropped.
    if (current == nullptr)
        return;
    {
        QMutexLocker own(&current->mutex);
        current->messages.append({type, text});
    }
    if (current->previous)
        current->previous(type, context, text);
}

QStringList CapturedMessages::texts(QtMsgType type) const
{
    QMutexLocker lock(&mutex);
    QStringList result;
    for (const Message& message : messages)
        if (message.type == type)
            result.append(message.text);
    return result;
}

void CapturedMessages::clear()
{
    QMutexLocker lock(&mutex);
    messages.clear();
}
