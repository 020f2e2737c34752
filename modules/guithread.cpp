#include "guithread.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QSemaphore>
#include <QSpinBox>
#include <QtDebug>

namespace {

// A control that has not shown a posted value after this long was changed by someone else.
constexpr qint64 waitLimitMs = 10000;

} // namespace

bool GuiThread::isCurrent()
{
    QCoreApplication* application = QCoreApplication::instance();
    return application == nullptr || QThread::currentThread() == application->thread();
}

void GuiThread::Pass::wait()
{
    if (done)
        done->acquire();
    done.reset();
}

qint64 GuiThread::nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool GuiThread::waitExpired(qint64 startedMs)
{
    if (nowMs() - startedMs < waitLimitMs)
        return false;
    qWarning("Элемент управления не принял значение за %lld мс", waitLimitMs);
    return true;
}

namespace {

// The bounding a spin box applies to a value it is given: below the minimum gives the minimum,
// above the maximum (or not a number) the maximum; a wrapping box takes the other end instead.
template <typename T>
T boundAsSpinBox(T value, T minimum, T maximum, bool wrapping)
{
    if (value < minimum)
        value = wrapping ? maximum : minimum;
    if (!(value == maximum || value < maximum))
        value = wrapping ? minimum : maximum;
    return value;
}

} // namespace

int GuiThread::valueTaken(const QSpinBox* box, int value)
{
    return boundAsSpinBox(value, box->minimum(), box->maximum(), box->wrapping());
}

double GuiThread::valueTaken(const QDoubleSpinBox* box, double value)
{
    // QDoubleSpinBox rounds to its decimals first, then bounds.
    const double rounded = QString::number(value, 'f', box->decimals()).toDouble();
    return boundAsSpinBox(rounded, box->minimum(), box->maximum(), box->wrapping());
}

template <typename Box, typename Value>
void GuiThread::setValueOn(Box* box, Value value, const char* type, QSemaphore* token)
{
    if (box == nullptr)
        return;
    if (isCurrent()) {
        if (box->value() != valueTaken(box, value)) {
            if (token)
                token->release();
            box->setValue(value);
        }
        return;
    }
    const auto [shown, target] =
        call([box, value] { return std::make_pair(box->value(), valueTaken(box, value)); });
    if (shown == target)
        return;
    if (token)
        token->release();
    QMetaObject::invokeMethod(box, "setValue", Qt::QueuedConnection,
                              QGenericArgument(type, &value));
    // The target is worked out again on every look: the box's decimals may change meanwhile
    // (accepted options), and a value rounded to the old ones would never show.
    waitUntil([box, value] {
        return call([box, value] { return box->value() == valueTaken(box, value); });
    });
}

void GuiThread::setValue(QSpinBox* box, int value, QSemaphore* token)
{
    setValueOn(box, value, "int", token);
}

void GuiThread::setValue(QDoubleSpinBox* box, double value, QSemaphore* token)
{
    setValueOn(box, value, "double", token);
}

void GuiThread::setCurrentIndex(QComboBox* box, int index, QSemaphore* token)
{
    if (box == nullptr)
        return;
    auto state = [box, index] {
        // An index outside the items leaves the box with no current item.
        const int target = index >= 0 && index < box->count() ? index : -1;
        return std::make_pair(box->currentIndex(), target);
    };
    if (isCurrent()) {
        const auto [shown, target] = state();
        if (shown != target) {
            if (token)
                token->release();
            box->setCurrentIndex(index);
        }
        return;
    }
    const auto [shown, target] = call(state);
    if (shown == target)
        return;
    if (token)
        token->release();
    QMetaObject::invokeMethod(box, "setCurrentIndex", Qt::QueuedConnection, Q_ARG(int, index));
    waitUntil(
        [box, target = target] { return call([box] { return box->currentIndex(); }) == target; });
}

namespace {

// Whether a box shows the checked state setChecked(checked) leaves. A tristate check box shows
// "checked" also while partially checked, yet setChecked(true) still moves it to Checked (and it
// signals the change), so its full state is what counts.
bool showsChecked(const QGroupBox* box, bool checked)
{
    return box->isChecked() == checked;
}

bool showsChecked(const QAbstractButton* button, bool checked)
{
    if (auto* checkBox = qobject_cast<const QCheckBox*>(button))
        return checkBox->checkState() == (checked ? Qt::Checked : Qt::Unchecked);
    return button->isChecked() == checked;
}

} // namespace

template <typename Checkable>
void GuiThread::setCheckedOn(Checkable* box, bool checked, QSemaphore* token)
{
    if (box == nullptr)
        return;
    // A box that is not checkable ignores setChecked.
    auto changes = [box, checked] { return box->isCheckable() && !showsChecked(box, checked); };
    if (isCurrent()) {
        if (changes()) {
            if (token)
                token->release();
            box->setChecked(checked);
        }
        return;
    }
    if (!call(changes))
        return;
    if (token)
        token->release();
    QMetaObject::invokeMethod(box, "setChecked", Qt::QueuedConnection, Q_ARG(bool, checked));
    waitUntil(
        [box, checked] { return call([box, checked] { return showsChecked(box, checked); }); });
}

void GuiThread::setChecked(QGroupBox* box, bool checked, QSemaphore* token)
{
    setCheckedOn(box, checked, token);
}

void GuiThread::setChecked(QAbstractButton* button, bool checked, QSemaphore* token)
{
    setCheckedOn(button, checked, token);
}

void GuiThread::setEnabled(QWidget* widget, bool enabled)
{
    if (widget == nullptr)
        return;
    if (isCurrent())
        widget->setEnabled(enabled);
    else
        QMetaObject::invokeMethod(widget, "setEnabled", Qt::QueuedConnection, Q_ARG(bool, enabled));
}

void GuiThread::setStyleSheet(QWidget* widget, const QString& styleSheet)
{
    if (widget == nullptr)
        return;
    if (isCurrent())
        widget->setStyleSheet(styleSheet);
    else
        QMetaObject::invokeMethod(widget, "setStyleSheet", Qt::QueuedConnection,
                                  Q_ARG(QString, styleSheet));
}
