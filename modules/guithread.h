#ifndef TERVANE_MODULES_GUITHREAD_H
#define TERVANE_MODULES_GUITHREAD_H

#include <QCoreApplication>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QSpinBox;
class QString;
class QWidget;

// The one home for widget work from other threads. Widgets belong to the GUI thread: a read or a
// change made from the module, engine or sender thread is queued to the GUI thread and awaited;
// made in the GUI thread itself it runs directly, since a wait there for the thread's own queue
// would never end.
//
// Post-and-wait setters: the setter is invoked by name through the GUI thread's queue, and the
// caller waits, yielding, until the control shows the value it will really take (the posted value
// brought within its limits, rounded to its decimals). The skip token is released only when that
// value differs from the one shown, so that the control's change signal is swallowed exactly once.
class GuiThread
{
public:
    static bool isCurrent();
    // How many times a thread has waited for the GUI thread in call() so far: each is a blocking
    // cross-thread round trip (the measure of a pass that should be one).
    static long blockingCalls() { return blockingCallCount.load(); }

    // Runs f in the GUI thread and returns its result; waits when called from another thread.
    template <typename F>
    static auto call(F&& f) -> decltype(f());

    // A pass of the GUI thread asked for now and awaited later, so that the caller's own work
    // goes on meanwhile: wait() returns once f has run. In the GUI thread f runs at once.
    class Pass
    {
    public:
        void wait();

    private:
        friend class GuiThread;
        std::shared_ptr<QSemaphore> done; // null: f has run already
    };
    template <typename F>
    static Pass begin(F&& f);

    static void setValue(QSpinBox* box, int value, QSemaphore* token);
    static void setValue(QDoubleSpinBox* box, double value, QSemaphore* token);
    static void setCurrentIndex(QComboBox* box, int index, QSemaphore* token);
    static void setChecked(QGroupBox* box, bool checked, QSemaphore* token);
    static void setChecked(QAbstractButton* button, bool checked, QSemaphore* token);

    // Posted without waiting (directly in the GUI thread).
    static void setEnabled(QWidget* widget, bool enabled);
    static void setStyleSheet(QWidget* widget, const QString& styleSheet);

    // What a box will show after setValue(value): within its limits, rounded to its decimals.
    static int valueTaken(const QSpinBox* box, int value);
    static double valueTaken(const QDoubleSpinBox* box, double value);

private:
    template <typename Box, typename Value>
    static void setValueOn(Box* box, Value value, const char* type, QSemaphore* token);
    template <typename Checkable>
    static void setCheckedOn(Checkable* box, bool checked, QSemaphore* token);
    // Yields until shown() returns true; gives up with a warning after a long time, so that a
    // control changed meanwhile by someone else cannot hang the caller.
    template <typename F>
    static void waitUntil(F&& shown);
    static bool waitExpired(qint64 startedMs);
    static qint64 nowMs();
    static inline std::atomic<long> blockingCallCount{0};
};

template <typename F>
auto GuiThread::call(F&& f) -> decltype(f())
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread())
        return f();
    using Result = decltype(f());
    ++blockingCallCount;
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(application, std::forward<F>(f), Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(
            application, [&result, &f] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

template <typename F>
GuiThread::Pass GuiThread::begin(F&& f)
{
    Pass pass;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread()) {
        f();
        return pass;
    }
    ++blockingCallCount;
    pass.done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        application,
        [f = std::forward<F>(f), done = pass.done]() mutable {
            f();
            done->release();
        },
        Qt::QueuedConnection);
    return pass;
}

template <typename F>
void GuiThread::waitUntil(F&& shown)
{
    const qint64 started = nowMs();
    while (!shown()) {
        if (waitExpired(started))
            return;
        QThread::yieldCurrentThread();
    }
}

#endif // TERVANE_MODULES_GUITHREAD_H
